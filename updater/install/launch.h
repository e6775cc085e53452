#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/os.h"
#include "updater/system/error.h"
#include "updater/install/job.h"
#include "updater/install/replace.h"
#include "updater/system/os.h"
#include "updater/system/spawn.h"

namespace updater {

// The started new version: a process leading its own process group, held
// back until `run()` so that it can be recorded before it runs.
class macChild : public child {
 public:
  macChild(HeldProcess held, std::string program, std::vector<pid_t> earlierChildren)
      : cmd(held.pid()),
        earlier(std::move(earlierChildren)),
        start_(base::os::processStartTime(cmd).value_or(0)),
        held_(std::move(held)),
        program_(std::move(program)) {}
  explicit macChild(pid_t pid) : cmd(pid), start_(base::os::processStartTime(pid).value_or(0)) {}
  Result<> run() override;
  Result<> release() override;
  // Ends the group and every descendant that left it, and reaps them.
  Result<> stop() override;
  pid_t processId() const override { return cmd; }
  std::uint64_t processStart() const override { return start_; }

  pid_t cmd;  // the started process; it leads its process group
  std::vector<pid_t> earlier;  // the updater's children from before it, never stopped with it

 private:
  std::uint64_t start_;  // a process's start time never changes: read once, before the swap
  std::optional<HeldProcess> held_;
  std::string program_;
};

// The updater's environment without the packager's "_PYI_" entries and any
// "PYINSTALLER_RESET_ENVIRONMENT=" entry, followed by
// "PYINSTALLER_RESET_ENVIRONMENT=1", so the started application sets itself
// up afresh instead of inheriting a packaged parent's state.
std::vector<std::string> freshEnvironment();

// Starts Destination/Contents/MacOS/<executable> with "--post-update-ready",
// the ready file's path [, "--smoke-ui"], in a new process group it leads;
// it runs the program only once `run()` is called.
Result<std::unique_ptr<child>> launchNew(const job& work);

// Starts the previous version again without waiting for it: "open -n
// <bundle>", or with the smoke flag its own executable with "--smoke-ui".
// Returns the started process's identifier.
Result<pid_t> restartOld(const std::string& bundle, bool smoke);

}  // namespace updater
