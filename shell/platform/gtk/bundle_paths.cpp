#include "shell/platform/gtk/bundle_paths.h"

#include <system_error>

#include "shell/platform/gtk/web_extension/protocol.h"

namespace quintark::platform::gtk {

std::filesystem::path executableDirectory() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path();
}

std::filesystem::path defaultWebExtensionsDirectory() {
  const std::filesystem::path directory = executableDirectory();
  return directory.empty() ? directory : directory / webext::kExtensionFolder;
}

std::filesystem::path defaultResourcesDirectory() {
  const std::filesystem::path directory = executableDirectory();
  return directory.empty() ? directory : directory.parent_path() / "Resources";
}

std::filesystem::path defaultInfoPlist() {
  const std::filesystem::path directory = executableDirectory();
  return directory.empty() ? directory : directory.parent_path() / "Info.plist";
}

}  // namespace quintark::platform::gtk
