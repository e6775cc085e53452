#pragma once

namespace quintark {

// Headless check that the engine starts, serves its page through the bootstrap
// URL and stops on request. Prints one JSON line; returns the exit status.
int backendCheck();

}  // namespace quintark
