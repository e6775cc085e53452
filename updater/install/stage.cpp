/*
 * Builds the candidate bundle from a verified artifact by one of two routes: it either extracts a
 * zip and copies the bundle folder out of the extraction, or attaches a disk image read-only and
 * copies from its mount point. In both cases it then restricts the candidate's top folder to its
 * owner.
 */
#include "updater/install/stage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "updater/archive/zip.h"
#include "updater/install/mount.h"
#include "updater/system/command.h"
#include "updater/system/paths.h"
#include "updater/system/settings.h"

namespace updater {
namespace {

// The copy carries neither resource forks, extended attributes nor quarantine.
Result<> copyBundle(const std::string& from, const std::string& to) {
  auto copied = command(toolPath("/usr/bin/ditto"), {"--norsrc", "--noextattr", "--noqtn", from, to});
  if (!copied) return std::unexpected(copied.error());
  return {};
}

Result<ExtractedTree> stageFromArchive(const job& work) {
  auto extracted = extractOnlineZip(work.Plan.Artifact, work.Directory);
  if (!extracted) return extracted;
  // The bundle is taken from the extraction's "online" folder under the job directory, by the
  // product's bundle folder name.
  auto copied = copyBundle(joinPath({work.Directory, "online", work.ReleaseProduct.bundleFolder}), work.Candidate);
  if (!copied) return std::unexpected(copied.error());
  return extracted;
}

Result<> stageFromImage(const job& work) {
  const std::string mountPoint = mountPointOf(work);
  // An existing "mount" entry makes this fail with EEXIST before anything is attached.
  if (::mkdirat(work.folder(), "mount", 0700) != 0) return std::unexpected(systemError("mkdir", mountPoint, errno));

  const std::string hdiutil = toolPath("/usr/bin/hdiutil");
  auto attached = command(hdiutil, {"attach", "-readonly", "-nobrowse", "-mountpoint", mountPoint, work.Plan.Artifact});
  if (!attached) {
    // An attach cut short (by an interruption, say) may have mounted the image.
    detachLeftMount(work);
    return std::unexpected(attached.error());
  }
  auto copied = copyBundle(joinPath({mountPoint, work.ReleaseProduct.bundleFolder}), work.Candidate);
  // Detach runs whether or not the copy worked, so the image is not left attached; a copy error is
  // reported ahead of a detach error.
  auto detached = command(hdiutil, {"detach", mountPoint});
  if (!copied) return copied;
  if (!detached) return std::unexpected(detached.error());
  return {};
}

}  // namespace

Result<std::optional<ExtractedTree>> stage(const job& work) {
  // The artifact's own name picks the route; the signed address was checked
  // against its content already.
  std::optional<ExtractedTree> extracted;
  // The archive route needs both the product's flag and a ".zip" name; every other artifact goes
  // through the image route.
  if (work.ReleaseProduct.onlineArchive && work.Plan.Artifact.ends_with(".zip")) {
    auto staged = stageFromArchive(work);
    if (!staged) return std::unexpected(staged.error());
    extracted = std::move(*staged);
  } else if (auto staged = stageFromImage(work); !staged) {
    return std::unexpected(staged.error());
  }
  if (::chmod(work.Candidate.c_str(), 0700) != 0) return std::unexpected(systemError("chmod", work.Candidate, errno));
  // Holds the extraction record after the archive route and nullopt after the image route.
  return extracted;
}

}  // namespace updater
