#pragma once

// Faults that fuzzing found and that are being fixed in the decoders on other
// branches. While a flag is 0 the target tolerates the old behaviour (so the
// corpus replay passes today); set it to 1 once the fix is merged, and the
// target holds the decoder to the rule again.

// A session file whose "port" overflows a double (1e400) makes the JSON parser
// throw out of readPrivateSession.
#define QUINTARK_FUZZ_FIXED_SESSION_NUMBER_OVERFLOW 0

// The JSON reader stops at a NUL byte, so a document followed by a NUL and
// anything at all is accepted (plan, signed payload, ready file).
#define QUINTARK_FUZZ_FIXED_UPDATER_JSON_NUL 1

// The shell's JSON readers accept a document that names the same key twice
// (the session file keeps the last "port"), or text after a NUL byte.
#define QUINTARK_FUZZ_FIXED_SHELL_JSON_STRICTNESS 0

// Zip entry names are read up to their first NUL, so a name holding a NUL is
// extracted under its first part instead of being refused.
#define QUINTARK_FUZZ_FIXED_ZIP_NUL_NAMES 1
