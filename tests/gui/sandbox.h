#pragma once

#include <cstdlib>

namespace quintark::gui_test {

// WebKit runs its web processes in a bubblewrap sandbox. Some containers
// forbid the namespaces it needs; only there, and only in tests, the sandbox
// is turned off. Call before the first web view is created.
inline void allowRunningWithoutSandboxWhereItCannotWork() {
  if (std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS")) return;
  const int status = std::system("bwrap --ro-bind / / --unshare-all --die-with-parent true >/dev/null 2>&1");
  if (status != 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
}

}  // namespace quintark::gui_test
