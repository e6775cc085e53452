#include "shell/session/url.h"

#include <uriparser/Uri.h>

#include <charconv>

namespace quintark {

namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// uriparser decides whether the text is a well-formed absolute URI; the
// components are then cut from the text itself (RFC 3986, appendix B), so
// that nothing is normalised on the way.
// After the authority, web engines send characters as they are that RFC 3986
// does not allow there: a browser's URL parser keeps "%" without two hex
// digits, "[", "]", "|", "^", "{", "}" and "`" as written, and "\\" and a
// second "#" in queries and fragments. They cannot change scheme, host, port
// or user information, so they are escaped for the well-formedness check
// only. What a browser would escape itself (spaces, controls, quotes, angle
// brackets, bytes beyond ASCII) is still refused; so is any of this in the
// authority.
std::string withLenientTailEscaped(std::string_view text) {
  std::string copy;
  copy.reserve(text.size());
  std::size_t tail = text.find("//");
  tail = tail == std::string_view::npos ? text.find(':') : text.find_first_of("/?#", tail + 2);
  bool inQuery = false;
  bool inFragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool afterAuthority = tail != std::string_view::npos && i >= tail;
    bool escape = false;
    if (afterAuthority) {
      if (c == '#') {
        escape = inFragment;  // the first "#" starts the fragment
        inFragment = true;
      } else if (c == '?' && !inFragment) {
        inQuery = true;
      } else if (c == '%') {
        escape = i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]);
      } else if (c == '\\') {
        escape = inQuery || inFragment;
      } else {
        escape = std::string_view("[]|^{}`").find(c) != std::string_view::npos;
      }
    }
    if (escape) {
      static constexpr char hex[] = "0123456789ABCDEF";
      copy += '%';
      copy += hex[static_cast<unsigned char>(c) >> 4];
      copy += hex[static_cast<unsigned char>(c) & 0xF];
    } else {
      copy += c;
    }
  }
  return copy;
}

bool wellFormedAbsolute(std::string_view text) {
  UriUriA uri;
  const char* error = nullptr;
  std::string copy = withLenientTailEscaped(text);
  if (uriParseSingleUriA(&uri, copy.c_str(), &error) != URI_SUCCESS) return false;
  bool absolute = uri.scheme.first != nullptr;
  uriFreeUriMembersA(&uri);
  return absolute;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || !wellFormedAbsolute(text)) return std::nullopt;

  Url url;
  url.text_ = std::string(text);
  std::string_view rest = text;

  std::size_t colon = rest.find(':');
  url.scheme_ = std::string(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);

  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userInfo_ = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    // An IP literal is bracketed; its colons are not the port separator.
    std::size_t hostEnd = 0;
    if (authority.starts_with('[')) {
      std::size_t close = authority.find(']');
      hostEnd = close == std::string_view::npos ? authority.size() : close + 1;
    } else {
      std::size_t portColon = authority.rfind(':');
      hostEnd = portColon == std::string_view::npos ? authority.size() : portColon;
    }
    url.host_ = std::string(authority.substr(0, hostEnd));
    authority.remove_prefix(hostEnd);
    // "host:" with no digits names no port.
    if (authority.size() > 1 && authority.front() == ':') url.port_ = std::string(authority.substr(1));
  }
  url.path_ = std::string(rest);
  return url;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string referenceText(reference);
  const char* error = nullptr;
  UriUriA base;
  if (uriParseSingleUriA(&base, text_.c_str(), &error) != URI_SUCCESS) return std::nullopt;
  UriUriA relative;
  if (uriParseSingleUriA(&relative, referenceText.c_str(), &error) != URI_SUCCESS) {
    uriFreeUriMembersA(&base);
    return std::nullopt;
  }
  UriUriA resolved;
  const bool added = uriAddBaseUriExA(&resolved, &relative, &base, URI_RESOLVE_STRICTLY) == URI_SUCCESS;
  uriFreeUriMembersA(&relative);
  uriFreeUriMembersA(&base);
  if (!added) return std::nullopt;
  std::string text;
  int length = 0;
  if (uriToStringCharsRequiredA(&resolved, &length) == URI_SUCCESS) {
    text.resize(static_cast<std::size_t>(length) + 1);
    if (uriToStringA(text.data(), &resolved, length + 1, nullptr) == URI_SUCCESS) {
      text.resize(static_cast<std::size_t>(length));
    } else {
      text.clear();
    }
  }
  uriFreeUriMembersA(&resolved);
  if (text.empty()) return std::nullopt;
  return parse(text);
}

std::optional<unsigned> Url::port() const {
  if (!port_ || port_->empty()) return std::nullopt;
  unsigned long value = 0;
  const char* begin = port_->data();
  const char* end = begin + port_->size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc{} || ptr != end || value > 65535) return std::nullopt;
  return static_cast<unsigned>(value);
}

}  // namespace quintark
