#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "updater/system/error.h"
#include "updater/release/payload.h"
#include "updater/release/plan.h"

namespace updater {

// One update job: the checked plan, the verified release and the paths
// derived from them. Built by loadJob and used by every later step.
struct job {
  plan Plan;
  payload Release;       // product never empty
  releaseFile File;      // the entry for this build's platform
  std::string Directory; // the job directory, the plan's parent
  std::string Candidate; // D/.S.next-ID.app: where the new bundle is staged
  std::string Backup;    // D/.S.previous-ID.app: where the installed bundle is parked
  pid_t RestartedPID = 0;  // the restart after a rollback; 0 when none
};

inline constexpr std::int64_t kMaxPlanBytes = 131072;

// Reads and checks "plan.json" in a job directory "update-<32 hex digits>",
// verifies the signed release it carries and the bundles it names.
Result<job> loadJob(const std::string& planPath);

// The hidden sibling of `destination` named ".<stem><marker><id><extension>".
std::string siblingPath(std::string_view destination, std::string_view marker, std::string_view jobIdentifier);

}  // namespace updater
