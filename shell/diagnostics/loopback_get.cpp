#include "shell/diagnostics/loopback_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "base/unique_fd.h"
#include "shell/common/os.h"

namespace quintark {
namespace {

using Clock = std::chrono::steady_clock;
using Error = LoopbackGetError;

// Waits until `fd` is ready for `events` or the deadline passes. False when
// the deadline passed first (or poll failed).
bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    // Rounded up so that 0.3 ms left still polls for 1 ms instead of spinning on a zero timeout.
    // The 60 s cap keeps the cast to int in range, and the loop works out the rest again after
    // each wake: 150 s left polls 60, then 60, then 30.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool isRequestTarget(std::string_view target) {
  // Only bytes 0x21 to 0x7E pass, so a space, control byte or byte above 0x7F cannot end or split
  // the request line; an empty target fails the leading '/' check.
  return target.starts_with('/') && std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// What may follow "Cookie: " without ending the field early.
bool isCookieText(std::string_view cookie) {
  return std::all_of(cookie.begin(), cookie.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // CR and LF are refused so the cookie cannot end its field or start another; bytes from 0x80
    // up pass.
    return c == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

std::expected<base::UniqueFd, Error> connectTo(unsigned port, Clock::time_point deadline) {
  const auto created = os::nonBlockingStreamSocket();
  if (!created) return std::unexpected(Error::unreachable);
  base::UniqueFd socket(*created);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return socket;
  // EINPROGRESS (or EINTR) means the connect goes on in the background. The socket turns writable
  // when it ends, and SO_ERROR then tells whether it succeeded; a refused port, for example, gives
  // unreachable.
  if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(Error::unreachable);
  if (!waitFor(socket.get(), POLLOUT, deadline)) return std::unexpected(Error::timedOut);
  int failure = 0;
  socklen_t length = sizeof failure;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0)
    return std::unexpected(Error::unreachable);
  return socket;
}

std::expected<void, Error> sendAll(int socket, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = os::sendWithoutSignal(socket, bytes.data(), bytes.size());
    if (sent > 0) {
      // A partial send drops only what went out; the rest goes on the next pass.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(socket, POLLOUT, deadline)) return std::unexpected(Error::timedOut);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return std::unexpected(Error::connectionFailed);
    }
  }
  return {};
}

// Reads until the response is complete (or, for a body without a length,
// until the peer closes), asking the decoder after every arrival.
std::expected<HttpResponse, Error> receiveResponse(int socket, Clock::time_point deadline) {
  std::string received;
  std::array<char, 64 * 1024> chunk;
  while (true) {
    const ssize_t count = ::recv(socket, chunk.data(), chunk.size(), 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(Error::connectionFailed);
      if (!waitFor(socket, POLLIN, deadline)) return std::unexpected(Error::timedOut);
      continue;
    }
    const bool peerClosed = count == 0;
    // The whole buffer is decoded anew on each arrival. It cannot grow without bound, because the
    // decoder turns too many bytes into headerTooLarge or bodyTooLarge. With peerClosed set the
    // decoder does not answer incomplete, so a closed connection always ends the loop.
    received.append(chunk.data(), static_cast<std::size_t>(count));
    auto response = decodeHttpResponse(received, peerClosed);
    if (response) return std::move(*response);
    if (response.error() != HttpResponseError::incomplete) return std::unexpected(Error::badResponse);
  }
}

}  // namespace

std::expected<HttpResponse, LoopbackGetError> loopbackGet(unsigned port, std::string_view target,
                                                          std::optional<std::string_view> cookie,
                                                          std::chrono::steady_clock::time_point deadline) {
  if (!isRequestTarget(target) || (cookie && !isCookieText(*cookie))) return std::unexpected(Error::invalidRequest);

  auto socket = connectTo(port, deadline);
  if (!socket) return std::unexpected(socket.error());

  std::string request = "GET ";
  request.append(target);
  request += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (cookie) request += "Cookie: " + std::string(*cookie) + "\r\n";
  // Connection: close makes the server end the connection after its response, and that close is
  // what ends a body that has no length.
  request += "Connection: close\r\n\r\n";
  if (const auto sent = sendAll(socket->get(), request, deadline); !sent) return std::unexpected(sent.error());

  return receiveResponse(socket->get(), deadline);
}

}  // namespace quintark
