/*
 * Builds the settings once from build-time macros in a function-local static, and prefixes this
 * build's tool root onto absolute tool paths.
 */
#include "updater/system/settings.h"

namespace updater {

const BuildSettings& buildSettings() {
  static const BuildSettings settings{
      UPDATER_RELEASE_PUBLIC_KEY, UPDATER_RELEASE_BASE_URL, UPDATER_PLATFORM_KEY,
      UPDATER_ARCH, UPDATER_TOOL_ROOT, std::chrono::milliseconds(UPDATER_READY_LIMIT_MS),
  };
  return settings;
}

std::string toolPath(std::string_view absolutePath) {
  std::string path(buildSettings().toolRoot);
  path += absolutePath;
  return path;
}

}  // namespace updater
