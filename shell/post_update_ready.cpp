// The post-update confirmation: once the trusted page has loaded, the ready
// file tells the updater that this version starts and shows its page.
#include <nlohmann/json.hpp>

#include "shell/launch_state.h"
#include "shell/window_delegate.h"

namespace quintark {

void WindowDelegate::writePostUpdateReadyFile() {
  if (!postUpdateReady) return;
  const std::filesystem::path readyFile = *postUpdateReady;
  // Cleared whatever happens: the ready file is written at most once per process.
  postUpdateReady.reset();
  std::string version = platform_.infoPlistString("CFBundleShortVersionString").value_or("");
  std::string text;
  try {
    text = nlohmann::json{{"version", version}}.dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  platform_.writeFileAtomically(readyFile, text);
}

}  // namespace quintark
