#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "updater/system/error.h"

namespace updater {

// Starting programs directly, never through a shell.
struct SpawnRequest {
  std::string program;                 // absolute path; also the program's argv[0]
  std::vector<std::string> arguments;  // after argv[0]
  // The started program's environment; nothing means the updater's own.
  std::optional<std::vector<std::string>> environment;
  // Leads a new process group of its own (so the whole group can be killed).
  bool newProcessGroup = false;
  // Standard output and error both go here; -1 means the null device.
  // Standard input is always the null device.
  int outputFd = -1;
};

// The started process's identifier, or the reason it could not start.
Result<pid_t> spawnProcess(const SpawnRequest& request);

// A started process held back before it runs its program: it exists, has its
// identifier (and, when asked, leads its new process group), but runs nothing
// until `run()`. If the updater ends first, for any reason, it ends too
// without running the program, so a process can be recorded before it runs.
class HeldProcess {
 public:
  HeldProcess(pid_t pid, base::UniqueFd gate, base::UniqueFd startStatus)
      : pid_(pid), gate_(std::move(gate)), startStatus_(std::move(startStatus)) {}
  HeldProcess(HeldProcess&&) = default;
  HeldProcess& operator=(HeldProcess&&) = delete;
  // One never let go ends without running the program, and is reaped.
  ~HeldProcess();
  pid_t pid() const { return pid_; }
  // Lets it run the program. When the program cannot be run the process has
  // ended; it is reaped and the reason returned, as a failed start.
  Result<> run(const std::string& program);

 private:
  pid_t pid_;
  base::UniqueFd gate_;         // one byte written here lets it go on
  base::UniqueFd startStatus_;  // closes on a successful exec; else carries the errno
};

// The held-start program ("updater-held-start") beside the running program's
// own executable; nothing when it is not there, or when it could be someone
// else's (see heldStartProgramIn).
inline constexpr const char* kHeldStartName = "updater-held-start";
std::optional<std::string> heldStartProgram();

// The held-start program in `folder`, trusted as far as the updater beside it
// is: a regular file (not a link), this user's or root's, that only its owner
// may change, reached through folders (not links) of this user or root where
// nobody else can put another entry in place of theirs (not writable by group
// or others, or sticky). Nothing otherwise: a program someone else could have
// put there must never run as this user. `folder` is an absolute path.
std::optional<std::string> heldStartProgramIn(const std::string& folder);

// Starts `request` held back. With the held-start program the process is that
// program until let go: it holds nothing of the updater (no copy of its
// memory, none of its descriptors, none of its signal handlers), and letting
// it go costs one exec of a tiny program. Without one it is a copy of the
// updater waiting at the same gate, with the signal handlers of a program.
Result<HeldProcess> spawnHeld(const SpawnRequest& request);
Result<HeldProcess> spawnHeld(const SpawnRequest& request, const std::optional<std::string>& holder);

// Waits for `pid` to end (retrying interrupted waits); its wait status, or -1.
int reapProcess(pid_t pid);

// Kills a started process (with its process group when it leads one), reaps
// it, then ends and reaps every descendant it leaves behind: the updater is
// their reaper (os::becomeChildReaper), so each one whose parent died, also
// one that started its own session, becomes the updater's child. Children
// in `keep` (those the updater had before this process started) are spared.
// Returns the started process's wait status.
int killProcessTree(pid_t pid, bool group, const std::vector<pid_t>& keep);

}  // namespace updater
