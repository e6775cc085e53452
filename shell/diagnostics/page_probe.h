#pragma once

#include <chrono>
#include <cstddef>
#include <expected>

#include "shell/diagnostics/page_fetcher.h"
#include "shell/session/session_address.h"

namespace quintark {

// Redirects a probe follows before it gives up.
inline constexpr int kPageProbeMaxRedirects = 16;
// What one response may make the probe hold. The header limit covers every
// header section of the response together: interim responses, the final head
// and the chunked trailers.
inline constexpr std::size_t kPageProbeMaxHeaderBytes = 64 * 1024;
inline constexpr std::size_t kPageProbeMaxBodyBytes = 16 * 1024 * 1024;

enum class PageProbeFailure {
  unreachable,           // no connection to the origin's port
  timedOut,              // a request did not complete within the timeout
  connectionFailed,      // the connection broke while sending or receiving
  badResponse,           // not one well-formed HTTP/1.x response (cut short, too large), or two Locations
  tooManyRedirects,      // more than kPageProbeMaxRedirects
  redirectNotOwned,      // a Location outside the session's origin, or none that resolves
  notOk,                 // the final status is not 200
  notUtf8,               // the body is not UTF-8
  noProductName,         // the body lacks "Quintark"
  notTrustedDocument,    // the final URL is not the origin's root "/" without a query
  clientFailed,          // the HTTP client could not set up the session or a request
};

// One GET of the session's bootstrap URL with the redirects followed, each
// over a connection of its own, in one session of `fetcher`. The cookies live
// in memory for this probe only, so the unlock cookie carries across the
// redirect and nothing is kept; no cache, no credentials, no proxy. Each
// request has `timeout`. A redirect that leaves the session's origin ends the
// probe without a request: nothing goes anywhere but 127.0.0.1 and the
// origin's port. Passes only when the final status is 200, the body is UTF-8
// containing "Quintark", and the final URL is the session's trusted document.
std::expected<void, PageProbeFailure> checkTrustedPage(const PageFetcher& fetcher, const SessionAddress& session,
                                                       std::chrono::milliseconds timeout);

// checkTrustedPage, as a verdict.
bool probeTrustedPage(const PageFetcher& fetcher, const SessionAddress& session,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quintark
