/*
 * Runs one update in a fixed order and returns the first failure: verify the downloaded artifact's
 * hash and size, validate the candidate, wait for the old processes to exit, recheck the
 * destination, then let replace drive launching, awaiting readiness and restarting the old
 * application.
 */
#include "updater/apply.h"

#include "updater/artifact.h"
#include "updater/bundle.h"
#include "updater/candidate.h"
#include "updater/launch.h"
#include "updater/ready.h"
#include "updater/replace.h"
#include "updater/wait_old.h"

namespace updater {

Result<> apply(job& work) {
  if (auto verified = verifyFile(work.Plan.Artifact, work.File.URL, work.File.SHA256, work.File.Size); !verified) {
    return verified;
  }
  if (auto valid = validateCandidate(work); !valid) return valid;
  if (auto exited = waitOld(work.Plan.PIDs); !exited) return exited;
  // The destination may have changed while the application was closing.
  if (auto destination = validateDestination(work.Plan.Destination, {work.Release.Product}); !destination) {
    return destination;
  }
  return replace(
      work, [&work] { return launchNew(work); }, [&work] { return waitReady(work); },
      [&work] { work.RestartedPID = restartOld(work.Plan.Original, work.Plan.SmokeUI).value_or(0); });
}

}  // namespace updater
