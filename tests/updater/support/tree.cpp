/*
 * Snapshots a folder tree as a map from each entry's path below the root to its mode and content,
 * so two snapshots compare byte for byte.
 */
#include "tests/updater/support/tree.h"

#include <sys/stat.h>

#include <filesystem>

#include "tests/updater/support/files.h"

namespace updater::testing {

std::optional<Tree> treeAt(const std::string& root) {
  struct stat top {};
  // lstat does not follow a final link, so a missing root gives nullopt.
  if (::lstat(root.c_str(), &top) != 0) return std::nullopt;
  Tree tree;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // E.g. a 0644 regular file holding "hi" gives "33188:hi"; a folder gives its mode and ':'
    // alone.
    std::string entry = std::to_string(status.st_mode) + ":";
    if (S_ISREG(status.st_mode)) entry += readFile(path);
    if (S_ISLNK(status.st_mode)) entry += fs::read_symlink(path).string();
    // The root prefix is cut off, so "/r/a/b" under root "/r" is keyed "/a/b".
    tree[path.substr(root.size())] = entry;
  }
  return tree;
}

}  // namespace updater::testing
