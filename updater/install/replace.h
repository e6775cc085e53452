#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "updater/system/error.h"
#include "updater/install/job.h"
#include "updater/install/journal.h"
#include "updater/install/placement.h"
#include "updater/system/os.h"

namespace updater {

// The started new version, as the swap sees it.
class child {
 public:
  virtual ~child() = default;
  // Lets it run its program, once it has been recorded; the start error when
  // the program cannot run.
  virtual Result<> run() { return {}; }
  // Lets it run on after the updater exits. Never fails in practice.
  virtual Result<> release() = 0;
  // Kills it with its whole process group and reaps it.
  virtual Result<> stop() = 0;
  // Its process identifier, for the journal; 0 when it has none.
  virtual pid_t processId() const { return 0; }
  // When that process started (base::os::processStartTime), taken when it was made,
  // for the journal; 0 when unknown.
  virtual std::uint64_t processStart() const { return 0; }
};

using LaunchFn = std::function<Result<std::unique_ptr<child>>()>;
using HealthyFn = std::function<Result<>()>;
using RestartFn = std::function<void()>;
// Records the step about to be taken; nothing is recorded by default.
using RecordFn = std::function<Result<>(const journalRecord&)>;

// How the swap moves bundles and records its steps (tests replace parts).
struct SwapSteps {
  RenameFn rename;
  ExchangeFn exchange;
  RecordFn record;
  std::function<void(const std::string& folder)> syncFolder;
  // The identity of the bundle at a path, for the install record.
  std::function<std::optional<BundleIdentity>(const std::string& path)> identify;
};

// The system's ways: exchange where the file system offers it, renames, a
// flush of the destination's folder after each group of moves, and identities
// taken when asked.
SwapSteps systemSwapSteps();

// Swaps the candidate in (the installed bundle parked at Backup), starts it
// with `launch` (made before the swap and recorded with it, it runs only once
// in place), waits for `healthy`, and hands it over. When any of the three fails, or an interruption arrives
// after the swap, stops it, moves the new bundle back to Candidate, restores
// the previous one and calls `restart`. An interruption before the swap ends
// the run with nothing moved. Where the file system can exchange two names in
// one step the destination is never empty: the candidate and the installed
// bundle trade places, then the displaced one takes its name.
Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart);

// The same with plain renames only, done by `renamePath` (tests fail chosen
// moves with it).
Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart,
                 const RenameFn& renamePath);

// The same with every way of moving and recording given.
Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart,
                 const SwapSteps& steps);

// The system's rename, with its error text.
Result<> renameSystem(const std::string& from, const std::string& to);

}  // namespace updater
