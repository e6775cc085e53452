#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "updater/install/bundle.h"
#include "updater/install/journal.h"
#include "updater/system/error.h"
#include "updater/release/payload.h"
#include "updater/release/plan.h"
#include "updater/release/products.h"

namespace updater {

// One update job: the checked plan, the verified release and the paths
// derived from them. Built by loadJob and used by every later step.
struct job {
  plan Plan;
  payload Release;       // product never empty
  releaseFile File;      // the entry for this build's platform
  Product ReleaseProduct{};  // the release's product: its bundle, identifier, executable and components
  std::string Directory; // the job directory, the plan's parent
  std::string Candidate; // D/.S.next-ID.app: where the new bundle is staged
  std::string Backup;    // D/.S.previous-ID.app: where the installed bundle is parked
  pid_t RestartedPID = 0;  // the restart after a rollback; 0 when none
  // The job directory, held open since it was checked: every file of the job
  // is read and written relative to it, so renaming the folder or putting a
  // link in its place afterwards changes nothing for this run.
  std::shared_ptr<const base::UniqueFd> Folder;
  int folder() const { return Folder ? Folder->get() : -1; }
  // Watches the job folder for the new version's ready file, from before the
  // swap until the job ends: closing a watch waits for the system (up to tens
  // of milliseconds on a busy machine), which must not come between the
  // confirmation and the result. Nothing: the wait watches for itself.
  std::shared_ptr<const base::UniqueFd> ReadyWatch;
  // The last journal record of this run's attempt; nothing when the run
  // recorded none (it moved nothing). The attempt's end is recorded once its
  // result is out.
  std::optional<journalRecord> Recorded;
  // The destination as it was just before checkJobBundles found it valid:
  // while it looks the same, that check holds. Nothing when it was not checked.
  std::optional<DestinationSnapshot> DestinationChecked;
};

inline constexpr std::int64_t kMaxPlanBytes = 131072;

// Reads and checks "plan.json" in a job directory "update-<32 hex digits>",
// verifies the signed release it carries and the bundles it names.
Result<job> loadJob(const std::string& planPath);

// loadJob in its two parts: everything but the bundles, then the bundles
// (their check runs a tool, which an interruption may cut short). Each bundle
// is read once: the running application's is most often the destination.
Result<job> readJob(const std::string& planPath);
Result<> checkJobBundles(job& loaded);

// Opens the job directory (not through a final link) and checks it is a
// folder of this user that nobody else may write; the open folder, or
// nothing.
std::shared_ptr<const base::UniqueFd> openJobFolder(const std::string& directory);

// The hidden sibling of `destination` named ".<stem><marker><id><extension>".
std::string siblingPath(std::string_view destination, std::string_view marker, std::string_view jobIdentifier);

}  // namespace updater
