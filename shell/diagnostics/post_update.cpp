/*
 * Writes the post-update ready file once per process. It takes the pending path and clears it
 * before writing, so a second call finds nothing to do.
 */
#include "shell/diagnostics/post_update.h"

#include <nlohmann/json.hpp>

#include "shell/common/launch_state.h"

namespace quintark {

void confirmPostUpdate(platform::Platform& platform) {
  if (!postUpdateReady) return;
  const std::filesystem::path ready = *postUpdateReady;
  // Cleared before the write, so a failed write is never retried in this process.
  postUpdateReady.reset();
  std::string version = platform.infoPlistString("CFBundleShortVersionString").value_or("");
  std::string text;
  try {
    text = nlohmann::json{{"version", version}}.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // not UTF-8: nothing the updater could accept anyway
  }
  platform.writeFileAtomically(ready, text);
}

}  // namespace quintark
