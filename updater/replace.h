#pragma once

#include <functional>
#include <memory>

#include "updater/error.h"
#include "updater/job.h"

namespace updater {

// The started new version, as the swap sees it.
class child {
 public:
  virtual ~child() = default;
  // Lets it run on after the updater exits. Never fails in practice.
  virtual Result<> release() = 0;
  // Kills it with its whole process group and reaps it.
  virtual Result<> stop() = 0;
};

using LaunchFn = std::function<Result<std::unique_ptr<child>>()>;
using HealthyFn = std::function<Result<>()>;
using RestartFn = std::function<void()>;
// Moves one path to another within a folder; the system's rename by default.
using RenameFn = std::function<Result<>(const std::string& from, const std::string& to)>;

// Swaps the candidate in (the installed bundle parked at Backup), starts it
// with `launch`, waits for `healthy`, and hands it over. When any of the
// three fails, stops it, moves the new bundle back to Candidate, restores
// the previous one and calls `restart`.
Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart);

// The same with another way of renaming (tests fail chosen moves with it).
Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart,
                 const RenameFn& renamePath);

// The system's rename, with its error text.
Result<> renameSystem(const std::string& from, const std::string& to);

}  // namespace updater
