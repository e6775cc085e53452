/*
 * Pulls the values of one name out of the raw request target, splitting on '&' and '=' and
 * decoding each side, so repeated items stay separate.
 */
#include "engine/query.h"

namespace quintark::engine {
namespace {

// The value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape stays as written, as the HTTP library leaves it.
std::string decodeComponent(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      // Reached only when two hex digits follow '%': "%41" becomes "A", while "%4" at the end or
      // "%G1" is copied as written.
      decoded += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

std::vector<std::string> queryValues(std::string_view target, std::string_view name) {
  std::vector<std::string> values;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return values;
  std::string_view query = target.substr(mark + 1);
  while (true) {
    const auto end = query.find('&');
    const std::string_view item = query.substr(0, end);
    const auto equals = item.find('=');
    if (decodeComponent(item.substr(0, equals)) == name) {
      // An item with no '=' gives an empty value, so "?unlock" yields one value "" for "unlock".
      values.push_back(equals == std::string_view::npos ? std::string() : decodeComponent(item.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return values;
}

}  // namespace quintark::engine
