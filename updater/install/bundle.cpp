/*
 * Reads Info.plist values through PlistBuddy, decides whether a path is an acceptable install
 * destination, and takes stat snapshots of a bundle. snapshotDestination describes exactly the two
 * objects validateDestination reads, the bundle folder and its Info.plist, so an equal snapshot
 * taken later lets a caller keep an earlier validation instead of running the tool again.
 */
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

Result<> validateDestination(const std::string& path, const Product& product) {
  if (extension(path) != ".app") return fail(ErrorCode::chooseApplication);

  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};  // a first installation
    return fail(ErrorCode::applicationFolderUnavailable);
  }
  // lstat does not follow links, so a link at the destination is not a directory here and is
  // refused.
  if (!S_ISDIR(status.st_mode)) return fail(ErrorCode::applicationFolderUnavailable);

  const auto identifier = bundleValue(path, "CFBundleIdentifier");
  // A failed read (no Info.plist, no such key, the tool failing) counts as another application,
  // the same as a different identifier.
  if (!identifier || *identifier != product.bundleIdentifier) return fail(ErrorCode::otherApplication);
  return {};
}

namespace {

DestinationSnapshot::Item describe(int result, const struct stat& status) {
  // errno is read here, so describe must be called straight after the stat whose result it is
  // given.
  if (result != 0) return {.error = errno};
  // Seconds and nanoseconds folded into one count: 2 s and 5 ns give 2000000005.
  const auto ns = [](const timespec& time) { return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec; };
  return {.device = status.st_dev,
          .inode = status.st_ino,
          .mode = status.st_mode,
          .size = status.st_size,
          .modifiedNs = ns(status.st_mtim),
          .changedNs = ns(status.st_ctim)};
}

}  // namespace

DestinationSnapshot snapshotDestination(const std::string& path) {
  DestinationSnapshot snapshot;
  struct stat status {};
  // The bundle itself is described without following a link, matching the lstat in
  // validateDestination.
  snapshot.bundle = describe(::lstat(path.c_str(), &status), status);
  // Followed like the tool follows it: a retargeted link leads to another file.
  status = {};
  snapshot.infoPlist = describe(::stat(joinPath({path, "Contents", "Info.plist"}).c_str(), &status), status);
  return snapshot;
}

}  // namespace updater
