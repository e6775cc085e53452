/*
 * Checks URLs against the engine's loopback origin. originFromLine accepts a line only if it is
 * exactly that origin, with a port from 1 to 65535. owns compares scheme, host and port, ownsBlob
 * strips a "blob:" prefix and calls owns, and trustedDocument adds path and query rules to owns.
 */
#include "shell/session/session_address.h"

#include <regex>

namespace quintark {

std::optional<Url> SessionAddress::originFromLine(std::string_view line) {
  // Anchored at both ends: no query, fragment, space or trailing carriage return.
  static const std::regex originLine(R"(http://127\.0\.0\.1:[0-9]{1,5}/)");
  if (!std::regex_match(line.begin(), line.end(), originLine)) return std::nullopt;
  std::optional<Url> url = Url::parse(line);
  if (!url) return std::nullopt;
  std::optional<unsigned> port = url->port();
  // The pattern allows up to 99999, but port() is absent above 65535, and 0 is refused here.
  if (!port || *port < 1) return std::nullopt;
  return url;
}

bool SessionAddress::owns(std::optional<std::string_view> text) const {
  if (!text) return false;
  std::optional<Url> url = Url::parse(*text);
  if (!url) return false;
  if (url->scheme() != "http") return false;
  if (url->host() != "127.0.0.1") return false;
  std::optional<unsigned> port = url->port();
  if (!port || port != origin_.port()) return false;
  return !url->userInfo().has_value();
}

bool SessionAddress::ownsBlob(std::optional<std::string_view> text) const {
  constexpr std::string_view prefix = "blob:";
  if (!text || !text->starts_with(prefix)) return false;
  if (!Url::parse(*text)) return false;
  return owns(text->substr(prefix.size()));
}

bool SessionAddress::trustedDocument(std::optional<std::string_view> text) const {
  if (!owns(text)) return false;
  // owns has already parsed this same text, so the text is present and parse succeeds.
  std::optional<Url> url = Url::parse(*text);
  return url->path() == "/" && !url->query().has_value();
}

}  // namespace quintark
