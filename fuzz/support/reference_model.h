#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>

// RFC 3986's own algorithm for resolving a reference against a base (section
// 5.2.2 with remove_dot_segments, 5.2.4, and the recomposition of 5.3), over
// the components the regular expression of its appendix B splits out. No
// validation: it answers for references that are well-formed.
namespace quintark::fuzz {

struct ReferenceParts {
  std::optional<std::string> scheme, authority, query, fragment;
  std::string path;
};

inline ReferenceParts splitReference(const std::string& text) {
  static const std::regex pattern(R"(^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?)");
  std::smatch m;
  std::regex_search(text, m, pattern);
  ReferenceParts parts;
  if (m[1].matched) parts.scheme = m[2].str();
  if (m[3].matched) parts.authority = m[4].str();
  parts.path = m[5].str();
  if (m[6].matched) parts.query = m[7].str();
  if (m[8].matched) parts.fragment = m[9].str();
  return parts;
}

inline std::string removeDotSegments(std::string input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      const std::size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      const std::size_t next = input.find('/', 1);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

inline std::string resolveReference(const std::string& base, const std::string& reference) {
  const ReferenceParts b = splitReference(base);
  const ReferenceParts r = splitReference(reference);
  ReferenceParts t;
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.starts_with('/')) {
          t.path = removeDotSegments(r.path);
        } else {
          // merge (5.2.3)
          std::string merged;
          if (b.authority && b.path.empty()) {
            merged = "/" + r.path;
          } else {
            const std::size_t slash = b.path.rfind('/');
            merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
          }
          t.path = removeDotSegments(merged);
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  std::string result;
  if (t.scheme) result += *t.scheme + ":";
  if (t.authority) result += "//" + *t.authority;
  result += t.path;
  if (t.query) result += "?" + *t.query;
  if (t.fragment) result += "#" + *t.fragment;
  return result;
}

}  // namespace quintark::fuzz
