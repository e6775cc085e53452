/*
 * Finds and creates the engine's data directory. dataDirectory picks the path from
 * QUINTARK_DATA_DIR or the home directory. prepareDataDirectory then makes each component of that
 * path in turn, and finally its session folder.
 */
#include "engine/data_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quintark::engine {
namespace {

std::expected<void, std::string> makeDirectory(const std::filesystem::path& path) {
  // An existing entry at the path counts as made, and its mode is left as it is.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

std::expected<std::filesystem::path, std::string> dataDirectory() {
  // An empty value does not fall back to HOME: it fails the absolute-path check.
  if (const char* value = std::getenv("QUINTARK_DATA_DIR")) {
    if (value[0] != '/') return std::unexpected("QUINTARK_DATA_DIR must be an absolute path");
    std::filesystem::path path = std::filesystem::path(value).lexically_normal();
    // "/a/b/" standardises to "/a/b".
    if (path.has_parent_path() && path.filename().empty()) path = path.parent_path();
    return path;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    // With HOME unset or empty, the password entry for the real user id supplies the home
    // directory.
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr) return std::unexpected("no home directory");
    home = entry->pw_dir;
  }
  return std::filesystem::path(home) / "Library" / "Application Support" / "Quintark";
}

std::expected<void, std::string> prepareDataDirectory(const std::filesystem::path& data) {
  std::filesystem::path partial;
  for (const auto& component : data) {
    partial /= component;
    // The root itself is skipped, so for "/a/b" mkdir runs on "/a", then "/a/b", then
    // "/a/b/session".
    if (partial == partial.root_path()) continue;
    if (auto made = makeDirectory(partial); !made) return made;
  }
  return makeDirectory(data / "session");
}

}  // namespace quintark::engine
