/*
 * Parses Set-Cookie values into an ordered list of name/value pairs and joins them back into one
 * Cookie value. receive splits the pair off at the first ';' and trims blanks. It then removes,
 * overwrites or appends by exact, case-sensitive name, after expiresNow has scanned the remaining
 * attributes for Max-Age. The vector keeps first-set order, even across overwrites.
 */
#include "shell/diagnostics/cookie_jar.h"

#include <algorithm>

namespace quintark {
namespace {

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool hasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // A tab is allowed, while DEL and every other byte below 0x20 make the whole value ignored.
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Only A-Z are folded, so bytes beyond ASCII must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Max-Age of zero or less ("0", "-1"): the cookie is already expired. A value
// that is not a number is ignored, as browsers do.
bool expiresNow(std::string_view attributes) {
  while (!attributes.empty()) {
    const std::size_t semicolon = attributes.find(';');
    const std::string_view attribute = attributes.substr(0, semicolon);
    // Without a ';' the rest is taken whole, so the loop ends after this attribute.
    attributes.remove_prefix(semicolon == std::string_view::npos ? attributes.size() : semicolon + 1);
    const std::size_t equals = attribute.find('=');
    // The name is trimmed and compared without regard to case, so " max-age =0" matches.
    if (equals == std::string_view::npos || !equalsIgnoringCase(trimBlanks(attribute.substr(0, equals)), "Max-Age"))
      continue;
    std::string_view value = trimBlanks(attribute.substr(equals + 1));
    const bool negative = value.starts_with('-');
    if (negative) value.remove_prefix(1);
    // A non-numeric value such as "abc", "1.5" or a lone "-" is skipped, and later attributes are
    // still checked: "Max-Age=abc; Max-Age=0" expires.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // Any negative number expires, as does zero in any spelling: "-5", "-0" and "000" give true,
    // while "10" gives false.
    return negative || value.find_first_not_of('0') == std::string_view::npos;
  }
  return false;
}

}  // namespace

void CookieJar::receive(std::string_view setCookie) {
  if (hasControlByte(setCookie)) return;
  const std::size_t semicolon = setCookie.find(';');
  // Only the first '=' splits the pair, so "t=a=b" gives the name "t" and the value "a=b".
  const std::string_view pair = setCookie.substr(0, semicolon);
  const std::string_view attributes =
      semicolon == std::string_view::npos ? std::string_view{} : setCookie.substr(semicolon + 1);
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view name = trimBlanks(pair.substr(0, equals));
  const std::string_view value = trimBlanks(pair.substr(equals + 1));
  if (name.empty()) return;

  const auto held = std::find_if(cookies_.begin(), cookies_.end(), [&](const auto& cookie) { return cookie.first == name; });
  // An expiring cookie whose name is not held is dropped without being added.
  if (expiresNow(attributes)) {
    if (held != cookies_.end()) cookies_.erase(held);
  } else if (held != cookies_.end()) {
    // Overwriting in place keeps the cookie at its first-set position in the header.
    held->second = std::string(value);
  } else {
    cookies_.emplace_back(std::string(name), std::string(value));
  }
}

std::optional<std::string> CookieJar::header() const {
  if (cookies_.empty()) return std::nullopt;
  std::string text;
  for (const auto& [name, value] : cookies_) {
    if (!text.empty()) text += "; ";
    text += name + "=" + value;
  }
  return text;
}

}  // namespace quintark
