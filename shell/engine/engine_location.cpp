#include "shell/engine/engine_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace quintark {

namespace {
std::string programPath;
}

void setProgramPath(const char* argv0) { programPath = argv0 ? argv0 : ""; }

std::expected<std::filesystem::path, WindowError> engineURL() {
  if (programPath.empty()) return std::unexpected(WindowError::invalidEngine);
  std::filesystem::path program(programPath);
  if (program.is_relative()) {
    std::error_code ignored;
    program = std::filesystem::current_path(ignored) / program;
  }
  // Standardised by text alone: a link in the path is not resolved.
  std::filesystem::path engine = program.lexically_normal().replace_filename("QuintarkEngine");

  struct stat status{};
  if (::lstat(engine.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::unexpected(WindowError::invalidEngine);
  }
  if (::access(engine.c_str(), X_OK) != 0) return std::unexpected(WindowError::invalidEngine);
  return engine;
}

}  // namespace quintark
