/*
 * Starts the new version held back, and restarts the previous one. launchNew snapshots the
 * updater's existing children, spawns the bundle's executable held in a new process group, and
 * wraps it in a macChild. The caller records it, then calls run() to let it go; stop() kills the
 * group and any strays while sparing the snapshot.
 */
#include "updater/install/launch.h"

#include <signal.h>

#include <cerrno>

#include "base/os.h"
#include "updater/install/bundle.h"
#include "updater/system/os.h"
#include "updater/system/paths.h"
#include "updater/system/settings.h"
#include "updater/system/spawn.h"

extern char** environ;

namespace updater {

Result<> macChild::run() {
  // The held process is released once; later calls, and a macChild built from a bare pid, do
  // nothing.
  if (!held_) return {};
  auto ran = held_->run(program_);
  held_.reset();
  return ran;
}

Result<> macChild::release() { return {}; }

Result<> macChild::stop() {
  // ESRCH means the group is already gone, which is not a failure.
  if (::kill(-cmd, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(systemError("kill", "", errno));
  // The started process may have left its group; the wait must not hang on it.
  killProcessTree(cmd, true, earlier);
  return {};
}

std::vector<std::string> freshEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("_PYI_") || text.starts_with("PYINSTALLER_RESET_ENVIRONMENT=")) continue;
    entries.emplace_back(text);
  }
  // Every earlier reset entry was dropped above, so exactly one remains, set to 1.
  entries.emplace_back("PYINSTALLER_RESET_ENVIRONMENT=1");
  return entries;
}

Result<std::unique_ptr<child>> launchNew(const job& work) {
  SpawnRequest request;
  request.program = joinPath({work.Plan.Destination, "Contents", "MacOS", work.ReleaseProduct.executable});
  request.arguments = {"--post-update-ready", joinPath({work.Directory, "ready.json"})};
  if (work.Plan.SmokeUI) request.arguments.emplace_back("--smoke-ui");
  request.environment = freshEnvironment();
  request.newProcessGroup = true;
  // Taken before the spawn so the list holds only children that are not the new version.
  auto earlier = base::os::ownChildren();
  auto held = spawnHeld(request);
  if (!held) return std::unexpected(held.error());
  return std::make_unique<macChild>(std::move(*held), request.program, std::move(earlier));
}

Result<pid_t> restartOld(const std::string& bundle, bool smoke) {
  SpawnRequest request;
  if (smoke) {
    const std::string executable = bundleValue(bundle, "CFBundleExecutable").value_or(std::string());
    request.program = joinPath({bundle, "Contents", "MacOS", executable});
    request.arguments = {"--smoke-ui"};
    request.environment = freshEnvironment();
  } else {
    request.program = toolPath("/usr/bin/open");
    request.arguments = {"-n", bundle};
  }
  return spawnProcess(request);
}

}  // namespace updater
