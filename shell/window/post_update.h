#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "shell/platform/platform.h"

namespace quintark {

// After an update, the first trusted page load proves the new version works:
// the ready file the updater waits for gets {"version": CFBundleShortVersionString}.
class PostUpdateConfirmation {
 public:
  // `readyFile` is absent outside the post-update launch: nothing is confirmed.
  explicit PostUpdateConfirmation(std::optional<std::filesystem::path> readyFile)
      : readyFile_(std::move(readyFile)) {}

  // Writes the ready file atomically, on the first call only: a reload of the
  // trusted page confirms nothing more. A failure to write is silent and not
  // retried (the updater then times out).
  void confirm(platform::Platform& platform);

 private:
  std::optional<std::filesystem::path> readyFile_;
};

}  // namespace quintark
