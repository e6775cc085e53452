#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>

// Helpers that leave the engine's process group (setsid, setpgid, a double
// fork) are out of reach of a signal to that group and would outlive the
// shell. Once the shell is the reaper of its orphaned descendants, each of
// them comes back to it when its parent ends, and then it is a stray: a child
// of the shell outside the shell's own process group that the shell did not
// start itself (the engine and its watchdog are registered here as its own).
// The engine's watcher reaps strays that end while the engine runs and ends
// the rest when the engine ends.
//
// The shell's other children, those GTK and WebKit start, stay in the shell's
// process group and are theirs to wait for: nothing here reaps them. The
// handler of an outside link is one of them: the platform starts it as its
// own child and reaps it (GLib's usual launch would orphan it into this
// group, where nothing tells it from their children).
namespace quintark::strays {

// Makes this process the reaper of its orphaned descendants and turns on what
// follows. Called once by the entry, on the main thread, before the engine
// starts. False where the system has no such role (nothing is adopted then).
bool becomeReaper();
bool reaping();

// Held across starting a child of our own and registering it, so that no
// sweep meanwhile takes the new child (already in a group of its own) for a
// stray.
std::unique_lock<std::mutex> holdForLaunch();
// Under holdForLaunch().
void registerOwnChild(pid_t pid);
// Reaps one of our own children (waiting for its end) and forgets it in one
// step, so that its id, free again, is never registered for a new child and
// then forgotten. waitpid's result; the status goes to `status` if given.
pid_t reapOwnChild(pid_t pid, int* status = nullptr);

// Reaps the strays that have ended, so that they do not linger as zombies.
void reapEnded();
// Kills every stray and reaps it, and again for those that come back meanwhile
// (the children of a killed stray are adopted in turn), until none is left or
// the deadline has passed.
void endAll(std::chrono::steady_clock::time_point deadline);

}  // namespace quintark::strays
