#pragma once

#include <chrono>

#include "shell/session/session_address.h"

namespace quintark {

// Loads and initialises the HTTP client now; otherwise probeTrustedPage does
// it on first use. Safe from any thread: the first caller does the work, and a
// concurrent one waits for it.
void preparePageProbe();

// One GET of the session's bootstrap URL in an ephemeral HTTP session (cookies
// in memory only, so the unlock cookie carries across the redirect; no cache,
// no stored credentials, no proxy), redirects followed. True only when the
// transfer succeeded, the final status is 200, the body is UTF-8 containing
// "Quintark", and the final URL is the session's trusted document (its
// origin's root "/" without a query).
bool probeTrustedPage(const SessionAddress& session,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Where the module's fetch ended, handed back across the module boundary.
struct PageProbeFinalURL {
  void (*report)(void* context, const char* url);
  void* context;
};

}  // namespace quintark
