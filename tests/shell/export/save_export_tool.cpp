// One export saved the way the shell saves it, for the power-cut tests: this
// process stands for the shell (its staging folder names it as the owner),
// and the test cuts the power under it.
//
//   save_export_tool DESTINATION SOURCE
//
// The steps, in the shell's order: the destination's identity when the user
// chooses it, the cleanup of gone owners' staging folders, the staging
// folder, the download written into it the way the web engine writes one
// (plain writes, no flush), the placement and the staging folder's removal.
// Exit status: 0 when the file was placed, 1 when not, 2 when the destination
// was refused or no staging folder could be made.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "shell/export/export_files.h"
#include "shell/export/export_placement.h"
#include "shell/export/file_identity.h"
#include "shell/export/pending_export.h"

namespace {

constexpr std::size_t kChunk = 64 * 1024;  // several writes for a download of a few chunks

bool writeLikeTheWebEngine(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = true;
  while (written && !bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), std::min(bytes.size(), kChunk));
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return ::close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::filesystem::path destination = argv[1];
  std::ifstream source(argv[2], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};

  const auto existing = quintark::regularFileIdentity(destination);
  if (!existing) return 2;
  quintark::removeAbandonedStagingDirectories(destination.parent_path());
  const auto directory = quintark::createStagingDirectory(destination.parent_path());
  if (!directory) return 2;
  const quintark::PendingExport pending{destination, *directory / "download.ipa", *directory, *existing};
  // A transfer whose writes fail ends as a failed download: nothing is placed.
  const bool placed = writeLikeTheWebEngine(pending.temporary, bytes) &&
                      quintark::placeStagedExport(pending) == quintark::PlacementOutcome::placed;
  quintark::removeStagingDirectory(pending.directory);
  return placed ? 0 : 1;
}
