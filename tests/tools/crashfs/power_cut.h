#pragma once

// Turns the backing folder into what survives a cut: each folder whose entries
// changed gets its surviving entries back (the same inodes, taken from the
// live tree or from the stash), each changed inode its surviving content and
// attributes; whatever no surviving name reaches is removed with the stash.

#include <optional>
#include <string>
#include <vector>

#include "tests/tools/crashfs/journal.h"
#include "tests/tools/crashfs/stash.h"

namespace crashfs {

struct CutOutcome {
  std::size_t folders = 0;
  std::size_t inodes = 0;
  // Anything that could not be put back (never expected; reported, not hidden).
  std::vector<std::string> problems;
};

CutOutcome applyCut(Journal::Cut cut, Stash& stash, std::optional<Sequence> keep, ino_t rootInode);

}  // namespace crashfs
