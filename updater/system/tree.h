#pragma once

#include <string>

#include "updater/system/error.h"

namespace updater {

// Whole folder trees the updater made itself (the staged candidate), walked
// through descriptors: a link inside is an entry of its own, never followed.

// Flushes every file and every folder of the tree at `path`, the top folder
// last, each through its own descriptor (os::flushDescriptor): what a file
// system that does not pass a whole-volume flush on still honours.
Result<> flushEachInTree(const std::string& path);

// Removes the tree at `path` (or the file or link there). A folder of ours
// may lack its owner's write or search permission (a release can ship 0555
// or 0000 folders, and the copy keeps them): before it is emptied its owner
// gets them, on the folder itself, never through a link. Goes on past an
// entry that cannot be removed; the first error is returned. Nothing there
// is success.
Result<> removeTree(const std::string& path);

}  // namespace updater
