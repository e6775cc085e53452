#pragma once

namespace updater {

// SIGTERM, SIGINT and SIGHUP do not end the updater: they are recorded, and
// the running step ends as a failure that undoes what it began (a rollback
// during "--apply", removal of the staged copy during "--prepare"). The
// updater is single-threaded; its waits watch `interruptHandle()`, which
// becomes readable at the first such signal and stays so.
void catchInterruptions();

// Whether one of those signals has arrived.
bool interrupted();

// Readable once interrupted; -1 before catchInterruptions() (nothing wakes).
int interruptHandle();

}  // namespace updater
