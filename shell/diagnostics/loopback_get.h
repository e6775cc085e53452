#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "shell/diagnostics/http_response.h"

namespace quintark {

enum class LoopbackGetError {
  invalidRequest,    // a target that is not "/" and more visible ASCII, or a cookie with a control byte
  unreachable,       // nothing accepted the connection
  timedOut,          // the deadline passed before the response was complete
  connectionFailed,  // sending or receiving failed (the peer reset the connection)
  badResponse,       // not one well-formed HTTP/1.x response, cut short, or too large
};

// One GET of `target` from 127.0.0.1:`port` over a connection of its own
// ("Connection: close"), carrying `cookie` as the Cookie field when given.
// Everything, from the connect to the response's last byte, ends by
// `deadline`.
std::expected<HttpResponse, LoopbackGetError> loopbackGet(unsigned port, std::string_view target,
                                                          std::optional<std::string_view> cookie,
                                                          std::chrono::steady_clock::time_point deadline);

}  // namespace quintark
