#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "shell/common/window_error.h"

namespace quintark {

// Which regular file stands at a path: enough to notice that it was changed,
// replaced or swapped. Equal only when every field is equal.
struct FileIdentity {
  // st_dev. Kept at the platform's full width: narrowing it could make two
  // devices look alike.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanos = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the regular file at `path`, examined without following a
// symbolic link. Absent when nothing is there (ENOENT and nothing else);
// `unavailable` for a link, a directory, any other non-regular file and every
// other failure to examine the path.
std::expected<std::optional<FileIdentity>, WindowError> regularFileIdentity(const std::filesystem::path& path);

}  // namespace quintark
