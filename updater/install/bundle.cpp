#include "updater/install/bundle.h"

#include <sys/stat.h>

#include <cerrno>

#include "updater/system/command.h"
#include "updater/system/paths.h"
#include "updater/system/settings.h"

namespace updater {

Result<std::string> bundleValue(const std::string& bundle, const std::string& key) {
  return command(toolPath("/usr/libexec/PlistBuddy"),
                 {"-c", "Print :" + key, joinPath({bundle, "Contents", "Info.plist"})});
}

Result<> validateDestination(const std::string& path, const std::vector<std::string>& products) {
  const std::string product = products.empty() ? "morvane" : products.front();
  const std::string expectedIdentifier = product == "quintark" ? "local.quintark.app" : "org.morvane.desktop";

  if (extension(path) != ".app") return fail("Выберите установленное приложение Morvane");

  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};  // a first installation
    return fail("Папка приложения недоступна");
  }
  if (!S_ISDIR(status.st_mode)) return fail("Папка приложения недоступна");

  const auto identifier = bundleValue(path, "CFBundleIdentifier");
  if (!identifier || *identifier != expectedIdentifier) return fail("В этой папке находится другое приложение");
  return {};
}

}  // namespace updater
