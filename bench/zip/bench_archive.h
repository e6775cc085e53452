#pragma once

#include <cstdint>
#include <string>

namespace zipbench {

struct ArchiveShape {
  std::uint64_t entries = 20000;        // folders, files and links together
  std::uint64_t bytes = 300ull << 20;   // uncompressed total of the files
};

struct ArchiveSummary {
  std::uint64_t folders = 0, files = 0, links = 0, deflated = 0, stored = 0, bytes = 0, archiveSize = 0;
};

// Writes a release-like online archive under "Quintark.app/": mixed sizes (many
// small files, some medium, a few large), about half the files compressible text
// (deflated) and the rest random bytes (stored), executables, framework-style
// links. Entry data is produced while libzip writes, never held whole.
ArchiveSummary writeArchive(const std::string& path, const ArchiveShape& shape);

// Writes an archive of `count` large files of `bytesEach` under
// "Quintark.app/Contents/Resources/": with `allStored`, every file is random
// bytes stored as is; otherwise they alternate deflated text and stored bytes.
ArchiveSummary writeLargeFilesArchive(const std::string& path, std::uint64_t count, std::uint64_t bytesEach,
                                      bool allStored);

// Writes a `count`-entry archive straight from its structures (empty stored
// files sharing one local header, a ZIP64 end record): the shape of an
// archive that lists far more entries than an update may hold.
void writeManyEntriesArchive(const std::string& path, std::uint64_t count);

}  // namespace zipbench
