#pragma once

#include <filesystem>
#include <optional>

#include "shell/export/file_identity.h"

namespace quintark {

// One export whose destination the user has chosen and whose data is still
// arriving. `temporary` is "download.ipa" directly inside `directory`, and
// `directory` lies beside `destination`, so placing the file never crosses a
// file system.
struct PendingExport {
  std::filesystem::path destination;
  std::filesystem::path temporary;
  std::filesystem::path directory;
  // The regular file that was at `destination` when the user chose it; absent when none was.
  std::optional<FileIdentity> existing;

  friend bool operator==(const PendingExport&, const PendingExport&) = default;
};

}  // namespace quintark
