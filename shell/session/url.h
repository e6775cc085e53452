#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quintark {

// An absolute URL split into its components exactly as written (RFC 3986):
// nothing is resolved, lower-cased or normalised, so "HTTP" stays "HTTP",
// "http://h:1" has the path "" (not "/"), and a numeric host is not rewritten.
class Url {
 public:
  // Absent unless `text` is an absolute URL (scheme ":" ...).
  static std::optional<Url> parse(std::string_view text);

  // The URL that `reference` names with this URL as its base (RFC 3986,
  // section 5: an absolute URL as it is, "/x", "x", "../x", "?q", "//host/x"
  // resolved, dot segments removed); none when `reference` or this URL is not
  // well-formed as RFC 3986 writes it (no leniency here).
  std::optional<Url> resolve(std::string_view reference) const;

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::optional<std::string>& host() const { return host_; }
  // The digits after the host's ":", as written; absent when the URL names no port.
  const std::optional<std::string>& portText() const { return port_; }
  // The explicit port as a number; absent when there is none or it is not a number up to 65535.
  std::optional<unsigned> port() const;
  const std::optional<std::string>& userInfo() const { return userInfo_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<std::string> port_;
  std::optional<std::string> userInfo_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace quintark
