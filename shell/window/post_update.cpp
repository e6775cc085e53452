#include "shell/window/post_update.h"

#include <nlohmann/json.hpp>

namespace quintark {

void PostUpdateConfirmation::confirm(platform::Platform& platform) {
  if (!readyFile_) return;
  const std::filesystem::path ready = *std::exchange(readyFile_, std::nullopt);
  std::string version = platform.infoPlistString("CFBundleShortVersionString").value_or("");
  std::string text;
  try {
    text = nlohmann::json{{"version", version}}.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // not UTF-8: nothing the updater could accept anyway
  }
  // The job folder is the updater's: reached by a link now, it is not.
  platform.writeFileInOwnFolder(ready, text);
}

}  // namespace quintark
