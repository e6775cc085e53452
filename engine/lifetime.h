#pragma once

#include <sys/types.h>

#include <optional>

namespace quintark::engine {

// Blocks the termination signals in the calling thread; call before any other
// thread starts so that every thread inherits the mask and only
// waitForEndRequest sees them. Also ignores SIGPIPE: a reader that closed our
// standard output or a client that hung up must not end the engine.
void takeOverTerminationSignals();

// Forks a helper that ignores SIGTERM (and SIGINT, SIGHUP), keeps the engine's
// standard output open and waits forever: only SIGKILL ends it. Call before
// any other thread starts.
void startStubbornHelper();

// Returns when the engine should end: SIGTERM, SIGINT or SIGHUP arrived (SIGTERM
// is skipped when ignoreSigterm), or the parent process is gone. Checks the
// parent five times a second. When the parent we were given was our actual
// parent at start (`parentIsOurs`), being re-parented also means it is gone:
// it may linger as an unreaped zombie that kill still finds. That is decided
// at start, since the parent may be gone before the engine comes to wait.
void waitForEndRequest(std::optional<pid_t> parentPid, bool parentIsOurs, bool ignoreSigterm);

}  // namespace quintark::engine
