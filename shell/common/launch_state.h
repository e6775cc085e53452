#pragma once

#include <filesystem>
#include <optional>

namespace quintark {

// Process-wide launch values. Written only by the entry before the event loop
// starts (or by tests), read afterwards on the main thread.

// The ready file to write once the trusted page has loaded after an update.
extern std::optional<std::filesystem::path> postUpdateReady;
// The UI smoke output base ("<base>.json", "<base>.png").
extern std::optional<std::filesystem::path> nativeUISmokeOutput;

}  // namespace quintark
