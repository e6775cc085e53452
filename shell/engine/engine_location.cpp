/*
 * Locates the engine executable beside the shell's own executable, or beside the one a test
 * program named, and gives invalidEngine unless that path is absolute and names a regular,
 * non-link file the current user may execute.
 */
#include "shell/engine/engine_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "shell/common/os.h"

namespace quintark {

namespace {
// When set, replaces os::runningExecutable as the directory base.
std::optional<std::filesystem::path> shellExecutable;  // set by test programs only
}

void useShellExecutable(std::filesystem::path executable) { shellExecutable = std::move(executable); }

std::expected<std::filesystem::path, WindowError> engineURL() {
  const std::optional<std::filesystem::path> executable = shellExecutable ? shellExecutable : os::runningExecutable();
  if (!executable || !executable->is_absolute()) return std::unexpected(WindowError::invalidEngine);
  const std::filesystem::path engine = executable->parent_path() / "QuintarkEngine";

  struct stat status{};
  // lstat rather than stat, so a symbolic link named QuintarkEngine is refused, not followed.
  if (::lstat(engine.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::unexpected(WindowError::invalidEngine);
  }
  if (::access(engine.c_str(), X_OK) != 0) return std::unexpected(WindowError::invalidEngine);
  return engine;
}

}  // namespace quintark
