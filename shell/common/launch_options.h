#pragma once

#include <filesystem>
#include <optional>

namespace quintark {

// What the launch arguments ask of window mode beyond the window itself.
// Decided once by the entry and handed by value to the window, which acts on
// them once its trusted page is shown.
struct LaunchOptions {
  // After an update: the ready file to write once the trusted page has loaded.
  std::optional<std::filesystem::path> postUpdateReady;
  // UI smoke: the output base ("<base>.json", "<base>.png").
  std::optional<std::filesystem::path> uiSmokeOutput;
  // Where later starts on the same data directory ask this one to come
  // forward (app_instance.h); -1: nobody asks. The window owns it.
  int activationListener = -1;
};

}  // namespace quintark
