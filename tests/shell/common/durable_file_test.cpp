// The shell's durable writes, outside a power cut (the cuts themselves are in
// the power-cut tests): which folders they make, and which flushes they take
// as done.
#include "shell/common/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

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

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The ready file goes into the updater's job folder through that folder
// itself: one replaced by a link (to a folder someone else chose) after the
// path was handed over, or one others may write, gets nothing.
TEST(DurableFilesInOwnFolder, OnlyAPrivateRealFolderGetsTheFile) {
  testing::TempDir dir;
  const fs::path job = fs::path(dir.path()) / "update-0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(fs::create_directory(job));
  fs::permissions(job, fs::perms::owner_all);
  ASSERT_TRUE(writeFileDurablyInOwnFolder(job / "ready.json", R"({"version":"1.4.0"})", 0600));
  EXPECT_EQ(contentOf(job / "ready.json"), R"({"version":"1.4.0"})");
  EXPECT_EQ(modeOf(job / "ready.json"), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(job), fs::directory_iterator()), 1) << "no .part left";

  struct Case {
    const char* what;
    std::function<void(const fs::path& job, const fs::path& elsewhere)> arrange;
  };
  const Case cases[] = {
      {"a link in the folder's place",
       [](const fs::path& job, const fs::path& elsewhere) {
         fs::rename(job, job.string() + ".moved");
         fs::create_directory_symlink(elsewhere, job);
       }},
      {"writable by its group",
       [](const fs::path& job, const fs::path&) { fs::permissions(job, fs::perms::group_write, fs::perm_options::add); }},
      {"writable by others",
       [](const fs::path& job, const fs::path&) { fs::permissions(job, fs::perms::others_write, fs::perm_options::add); }},
      {"another user's", [](const fs::path& job, const fs::path&) { ASSERT_EQ(::chown(job.c_str(), 12345, -1), 0); }},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.what);
    testing::TempDir root;
    const fs::path folder = fs::path(root.path()) / "update-0123456789abcdef0123456789abcdef";
    const fs::path elsewhere = fs::path(root.path()) / "elsewhere";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    if (std::string(refused.what) == "another user's" && ::geteuid() != 0) continue;  // only root can give it away
    refused.arrange(folder, elsewhere);
    EXPECT_FALSE(writeFileDurablyInOwnFolder(folder / "ready.json", "{}", 0600));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing where the link leads";
    if (fs::is_directory(fs::symlink_status(folder))) {
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
}

}  // namespace
}  // namespace quintark
