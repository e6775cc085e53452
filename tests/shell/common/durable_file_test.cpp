// The shell's durable writes, outside a power cut (the cuts themselves are in
// the power-cut tests): which folders they make, and which flushes they take
// as done.
#include "shell/common/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace quintark {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

TEST(DurableFolders, MissingFoldersAreMadeWithTheModeAndAFileInTheWayFails) {
  testing::TempDir dir;
  const fs::path nested = fs::path(dir.path()) / "config" / "quintark";
  ASSERT_TRUE(createFoldersDurably(nested, 0700));
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_EQ(modeOf(nested.parent_path()), 0700u);
  EXPECT_TRUE(createFoldersDurably(nested, 0700));  // already there

  std::ofstream(fs::path(dir.path()) / "file") << "x";
  EXPECT_FALSE(createFoldersDurably(fs::path(dir.path()) / "file", 0700));
  EXPECT_FALSE(createFoldersDurably(fs::path(dir.path()) / "file" / "below", 0700));
}

TEST(DurableFolders, AFileSystemThatCannotFlushFoldersDoesNotFailTheWrite) {
  testing::TempDir dir;
  EXPECT_TRUE(flushFolder(dir.path()));
  EXPECT_FALSE(flushFolder(fs::path(dir.path()) / "missing"));
  // procfs answers a folder's flush with EINVAL, as some network and FUSE
  // file systems do.
  EXPECT_TRUE(flushFolder("/proc/self"));
}

}  // namespace
}  // namespace quintark
