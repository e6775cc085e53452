#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintark {

// The cookies of one probe, in memory only: each Set-Cookie's name=value,
// sent back on every later request. All requests go to the one origin, so
// Domain, Path, Secure and the rest are not looked at; only Max-Age=0 (or
// less) matters, which removes the cookie.
class CookieJar {
 public:
  // Takes one Set-Cookie value. One without "=" or a name, or with a control
  // byte, is ignored. A cookie of a name already held replaces it in place.
  void receive(std::string_view setCookie);

  // The Cookie field value ("a=1; b=2", in the order they were first set), or
  // none when the jar is empty.
  std::optional<std::string> header() const;

 private:
  std::vector<std::pair<std::string, std::string>> cookies_;
};

}  // namespace quintark
