/*
 * Resolves a URI reference against a base step for step as the standard's algorithm spells it out,
 * giving a reference answer to compare with. splitReference cuts a string into an optional scheme,
 * authority, query and fragment plus a path. resolveReference chooses each target component from
 * the reference or the base, merges relative paths, runs removeDotSegments and joins the parts
 * back together. Using std::optional keeps an absent component apart from an empty one, so "a?"
 * keeps an empty query.
 */
#pragma once

#include <optional>
#include <algorithm>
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

// Appendix B's ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?, step by step.
inline ReferenceParts splitReference(std::string_view text) {
  ReferenceParts parts;
  const std::size_t colon = text.find_first_of(":/?#");
  // A scheme exists only when the first of ":/?#" is a ':' that is not the first character, so
  // "a/b:c" has none.
  if (colon != std::string_view::npos && colon > 0 && text[colon] == ':') {
    parts.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    // A find that returns npos is clamped to the size, so the authority runs to the end of the
    // text.
    const std::size_t end = std::min(text.find_first_of("/?#"), text.size());
    parts.authority = std::string(text.substr(0, end));
    text.remove_prefix(end);
  }
  const std::size_t pathEnd = std::min(text.find_first_of("?#"), text.size());
  parts.path = std::string(text.substr(0, pathEnd));
  text.remove_prefix(pathEnd);
  if (text.starts_with('?')) {
    const std::size_t end = std::min(text.find('#'), text.size());
    // The '?' itself is skipped; end - 1 is the query's length.
    parts.query = std::string(text.substr(1, end - 1));
    text.remove_prefix(end);
  }
  if (text.starts_with('#')) parts.fragment = std::string(text.substr(1));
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
      // Erasing two characters leaves the leading '/', so "/./a" becomes "/a".
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      const std::size_t last = output.rfind('/');
      // Drops the last output segment together with its slash, so "/a/b" becomes "/a".
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search starts at 1 so that a leading '/' stays with the segment it opens.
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
      // An empty path keeps the base path, and the base query too unless the reference brings its
      // own.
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
            // Keeps the base path up to and including its last slash. For example, "/a/b" plus "c"
            // gives "/a/c", and a base path with no slash contributes nothing.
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
