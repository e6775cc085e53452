#pragma once

#include <map>
#include <optional>
#include <string>

namespace updater::testing {

// A folder tree as bytes: every entry's path below the root, type,
// permission bits and content (or link text). The root's own bits are left
// out (the staging gives the candidate's top folder 0700).
using Tree = std::map<std::string, std::string>;

// The tree at `root`, or nothing when nothing is there (not following a
// final link).
std::optional<Tree> treeAt(const std::string& root);

}  // namespace updater::testing
