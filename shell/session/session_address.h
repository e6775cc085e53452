#pragma once

#include <optional>
#include <string_view>

#include "shell/session/url.h"

namespace quintark {

// The engine's web session: its origin http://127.0.0.1:PORT/ and the bootstrap
// URL (the origin with the single query item "unlock"=KEY). Built only by
// readPrivateSession, so `origin` has always passed originFromLine.
class SessionAddress {
 public:
  SessionAddress(Url origin, Url bootstrap) : origin_(std::move(origin)), bootstrap_(std::move(bootstrap)) {}

  const Url& origin() const { return origin_; }
  const Url& bootstrap() const { return bootstrap_; }

  // The origin named by one line of engine output (without its line feed), or none.
  static std::optional<Url> originFromLine(std::string_view line);

  // http, host exactly 127.0.0.1, the origin's explicit port, no user information.
  bool owns(std::optional<std::string_view> url) const;
  // A "blob:" URL whose inner URL is owned.
  bool ownsBlob(std::optional<std::string_view> url) const;
  // Owned, path exactly "/", no query (a fragment does not matter).
  bool trustedDocument(std::optional<std::string_view> url) const;

 private:
  Url origin_;
  Url bootstrap_;
};

}  // namespace quintark
