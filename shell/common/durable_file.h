#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

// Writes that last through a power cut: the data is on the disk before its
// name is, and the name is on the disk before a write reports success. Every
// durable write of the shell goes through here. Safe on any thread.
namespace quintark {

// Puts the folder's entries (names made, renamed or removed in it) on the
// disk. True also on a file system that cannot flush folders (EINVAL).
bool flushFolder(const std::filesystem::path& folder);

// Makes `folder` and any missing folders above it with `mode`, each new one's
// name put on the disk in its parent before the next is made inside it. True
// when `folder` is a folder at the end (also when it was there already).
bool createFoldersDurably(const std::filesystem::path& folder, mode_t mode);

// Replaces `file` with `bytes` so that a reader, and the file after a crash,
// holds either the old or the new content in full: the bytes go to a sibling
// "<name>.XXXXXX.part" (unique, so two writers never share one), which is
// put on the disk, given `mode` and renamed over `file`; then the folder is
// flushed so the rename itself lasts. The folder must exist. False on any
// failure, with the ".part" removed.
bool writeFileDurably(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

// The same for a file another process of this user waits for in a folder it
// made (the updater's job folder and its ready file): the folder is opened
// once, its last component never through a link, and must be a folder of
// this user that nobody else may write; the ".part", the rename and the
// flush all go through that descriptor. So a folder renamed, or replaced by
// a link, once the path was handed over gets nothing. False when the folder
// is refused, as on any failure.
bool writeFileDurablyInOwnFolder(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

}  // namespace quintark
