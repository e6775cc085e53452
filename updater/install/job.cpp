/*
 * Loads an update job from its plan file and derives the paths the install uses. readJob checks
 * the folder name, opens the folder once and reads every later file relative to that descriptor,
 * then checks the plan's processes and paths and verifies the signed release it carries.
 * checkJobBundles then validates the destination and the running original, storing the snapshot
 * taken before the check so a later step can tell whether it still holds. loadJob runs the two in
 * that order.
 */
#include "updater/install/job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "updater/release/base64.h"
#include "updater/install/bundle.h"
#include "updater/system/paths.h"
#include "updater/system/settings.h"
#include "updater/system/small_file.h"

namespace updater {
namespace {

constexpr std::string_view kJobPrefix = "update-";

bool isJobFolderName(std::string_view name) {
  // Exactly "update-" and 32 lowercase hex digits; uppercase letters or another length are
  // refused.
  if (!name.starts_with(kJobPrefix) || name.size() != kJobPrefix.size() + 32) return false;
  for (char c : name.substr(kJobPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The plan file itself, not through a link, regular and small.
std::optional<std::string> readPlanFile(int folder) {
  struct stat status {};
  // The link check and the size limit come before any read, so a link named plan.json or an
  // oversized file is never opened for its content.
  if (::fstatat(folder, "plan.json", &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kMaxPlanBytes) {
    return std::nullopt;
  }
  return readSmallRegularFileAt(folder, "plan.json", static_cast<std::size_t>(kMaxPlanBytes));
}

Result<> checkProcesses(const plan& request) {
  // Zero, negatives, values past INT_MAX and this process's own identifier are all refused.
  for (std::int64_t pid : request.PIDs) {
    // Beyond the range of process identifiers a value would be cut short by
    // the system and name some other process.
    if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) return fail(ErrorCode::badProcess);
  }
  return {};
}

// A path that cleanPath would rewrite is refused rather than cleaned.
bool isAbsoluteAndClean(std::string_view path) { return path.starts_with("/") && cleanPath(path) == path; }

}  // namespace

std::string siblingPath(std::string_view destination, std::string_view marker, std::string_view jobIdentifier) {
  const std::string last = baseName(destination);
  const std::string ext = extension(last);
  const std::string stem = last.substr(0, last.size() - ext.size());
  // Example: "/Applications/Foo.app", ".next-" and "abc" give "/Applications/.Foo.next-abc.app".
  return joinPath({dirName(destination), "." + stem + std::string(marker) + std::string(jobIdentifier) + ext});
}

std::shared_ptr<const Descriptor> openJobFolder(const std::string& directory) {
  // O_DIRECTORY refuses anything but a folder, and O_NOFOLLOW refuses a link as the last
  // component.
  auto folder = std::make_shared<Descriptor>(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // This user's and writable by nobody else, so that only this user can have
  // put anything in it.
  struct stat status {};
  if (!folder->valid() || ::fstat(folder->get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return nullptr;
  }
  return folder;
}

Result<job> loadJob(const std::string& planPath) {
  auto loaded = readJob(planPath);
  if (!loaded) return loaded;
  if (auto bundles = checkJobBundles(*loaded); !bundles) return std::unexpected(bundles.error());
  return loaded;
}

Result<> checkJobBundles(job& loaded) {
  // Taken before the read, so that any change after it shows in a later snapshot.
  const DestinationSnapshot before = snapshotDestination(loaded.Plan.Destination);
  if (auto destination = validateDestination(loaded.Plan.Destination, loaded.ReleaseProduct); !destination) {
    return destination;
  }
  // Stored only after the check succeeded, so DestinationChecked never stands for a failed check.
  loaded.DestinationChecked = before;
  // When the running application is the destination, it was just validated and is not read again.
  if (loaded.Plan.Original == loaded.Plan.Destination) return {};
  return validateDestination(loaded.Plan.Original, loaded.ReleaseProduct);
}

Result<job> readJob(const std::string& planPath) {
  const std::string directory = dirName(planPath);
  const std::string folderName = baseName(directory);
  // The plan must be named plan.json, given by absolute path, inside a correctly named job folder.
  if (!planPath.starts_with("/") || baseName(planPath) != "plan.json" || !isJobFolderName(folderName)) {
    return fail(ErrorCode::badJobFolder);
  }
  auto folder = openJobFolder(directory);
  if (!folder) return fail(ErrorCode::badJobFolder);

  const auto text = readPlanFile(folder->get());
  if (!text) return fail(ErrorCode::badPlan);
  auto request = decodePlan(*text);
  // Only schema 1 is accepted, with one or two process identifiers.
  if (!request || request->Schema != 1 || request->PIDs.empty() || request->PIDs.size() > 2) {
    return fail(ErrorCode::badPlan);
  }
  if (auto processes = checkProcesses(*request); !processes) return std::unexpected(processes.error());
  for (const std::string* path : {&request->Artifact, &request->Destination, &request->Original}) {
    if (!isAbsoluteAndClean(*path)) return fail(ErrorCode::badApplicationPath);
  }

  // An empty or malformed key decodes to something that is not 32 bytes,
  // which refuses every release.
  const std::string publicKey = decodeBase64(buildSettings().releasePublicKey).value_or(std::string());
  auto verified = verifiedPayload(publicKey, buildSettings().platformKey, *request);
  if (!verified) return std::unexpected(verified.error());

  // The hex part names the candidate and backup, so each job stages under its own sibling names.
  const std::string jobIdentifier = folderName.substr(kJobPrefix.size());
  job loaded;
  loaded.Candidate = siblingPath(request->Destination, ".next-", jobIdentifier);
  loaded.Backup = siblingPath(request->Destination, ".previous-", jobIdentifier);
  loaded.Plan = std::move(*request);
  loaded.Release = std::move(verified->release);
  loaded.File = std::move(verified->file);
  loaded.ReleaseProduct = verified->product;
  loaded.Directory = directory;
  // The folder opened and checked above is kept, so every later job file goes through this
  // descriptor.
  loaded.Folder = std::move(folder);
  return loaded;
}

}  // namespace updater
