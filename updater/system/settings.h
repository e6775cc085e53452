#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace updater {

// Values fixed when this updater was built. Each build variant (the product,
// the test build) compiles its own settings unit; the logic reads them here.
struct BuildSettings {
  std::string_view releasePublicKey;  // base64 of the 32-byte Ed25519 key; empty refuses every release
  std::string_view releaseBaseUrl;    // https origin followed by "/files/"
  std::string_view platformKey;       // e.g. "macos-x64"
  std::string_view architecture;      // e.g. "x86_64"
  std::string_view toolRoot;          // prefixed to every system tool path; empty in the product
  // How long the new version has to confirm its start. 60 s in the product;
  // only a test build that must run many confirmations shortens it.
  std::chrono::milliseconds readyTimeLimit{60000};
};

const BuildSettings& buildSettings();

// The path of a system tool such as "/usr/bin/hdiutil" in this build.
std::string toolPath(std::string_view absolutePath);

}  // namespace updater
