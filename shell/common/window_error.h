#pragma once

namespace quintark {

// The shell's own failures. Carries no data on purpose: callers only branch on the case.
enum class WindowError {
  invalidSession,  // data directory or session file refused
  invalidEngine,   // engine executable refused
  unavailable,     // no usable origin line; also every file-system refusal of an export
};

}  // namespace quintark
