#pragma once

namespace quintark {

// Checks the session-address rules and the session file reader against files
// planted in a throw-away data directory. Prints one JSON line; returns the
// exit status.
int wrapperSelfTest();

}  // namespace quintark
