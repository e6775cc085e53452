/*
 * Derives the bundle's paths from the running executable's folder. Each function returns an empty
 * path when that folder cannot be found.
 */
#include "shell/platform/gtk/bundle_paths.h"

#include <system_error>

#include "shell/common/os.h"
#include "shell/platform/gtk/web_extension/protocol.h"

namespace quintark::platform::gtk {

std::filesystem::path executableDirectory() {
  const auto executable = os::runningExecutable();
  if (!executable) return {};
  return executable->parent_path();
}

std::filesystem::path defaultWebExtensionsDirectory() {
  const std::filesystem::path directory = executableDirectory();
  // The check matters: an empty path joined with a name would give a relative path, resolved
  // against the working directory.
  return directory.empty() ? directory : directory / webext::kExtensionFolder;
}

std::filesystem::path defaultResourcesDirectory() {
  const std::filesystem::path directory = executableDirectory();
  // The parent of the executable's folder is the bundle's Contents folder, so MacOS gives
  // Contents/Resources.
  return directory.empty() ? directory : directory.parent_path() / "Resources";
}

std::filesystem::path defaultInfoPlist() {
  const std::filesystem::path directory = executableDirectory();
  return directory.empty() ? directory : directory.parent_path() / "Info.plist";
}

}  // namespace quintark::platform::gtk
