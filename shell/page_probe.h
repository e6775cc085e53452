#pragma once

#include <chrono>
#include <string>

namespace quintark {

// One GET of the engine's bootstrap URL in an ephemeral HTTP session (cookies
// in memory only, so the unlock cookie carries across the redirect; no cache,
// no stored credentials, no proxy), redirects followed. True only when the
// transfer succeeded, the final status is 200, the body is UTF-8 containing
// "Quintark", and the final URL has no query.
// Loads and initialises the HTTP client now; otherwise probeTrustedPage does
// it on first use. Safe from any thread: the first caller does the work, and a
// concurrent one waits for it.
void preparePageProbe();

bool probeTrustedPage(const std::string& bootstrapURL,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quintark
