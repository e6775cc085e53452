// Which regular file stands at a path, and the atomic placement steps.
#include "shell/export/file_identity.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "shell/export/export_files.h"
#include "shell/export/process_identity.h"
#include "shell/export/staging_name.h"
#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace quintark {
namespace {

namespace fs = std::filesystem;

// Whole file as bytes; an empty string when the file cannot be opened.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets access and modification times to the same value; with AT_SYMLINK_NOFOLLOW a link's own
// times would be set, not its target's.
void setModificationTime(const fs::path& path, time_t seconds, long nanos) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class FileIdentityTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) { return fs::path(dir / name); }
  testing::TempDir dir;
};

// The result has two levels, an outer success or error and an inner optional identity; nothing at
// the path, even under a missing folder, is success with no identity.
TEST_F(FileIdentityTest, NothingThereIsAbsentNotAnError) {
  auto missing = regularFileIdentity(at("missing.ipa"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto underMissingDirectory = regularFileIdentity(at("no-such-dir/x.ipa"));
  ASSERT_TRUE(underMissingDirectory);
  EXPECT_FALSE(*underMissingDirectory);
}

// A link to a regular file, a dangling link, a folder, a FIFO, a path through a plain file and
// /dev/null are each the unavailable error, not an absent file.
TEST_F(FileIdentityTest, AnythingButARegularFileIsUnavailable) {
  testing::writeTextFile(at("target.ipa"), "data");
  fs::create_symlink(at("target.ipa"), at("link.ipa"));
  fs::create_symlink(at("gone.ipa"), at("dangling.ipa"));
  fs::create_directory(at("folder.ipa"));
  ASSERT_EQ(::mkfifo(at("pipe.ipa").c_str(), 0600), 0);
  testing::writeTextFile(at("plain"), "x");
  for (const char* name : {"link.ipa", "dangling.ipa", "folder.ipa", "pipe.ipa", "plain/x.ipa"}) {
    auto identity = regularFileIdentity(at(name));
    ASSERT_FALSE(identity) << name;
    EXPECT_EQ(identity.error(), WindowError::unavailable) << name;
  }
  EXPECT_EQ(regularFileIdentity("/dev/null").error(), WindowError::unavailable);
}

// An identity covers the inode, size and modification seconds and nanoseconds, but not content:
// rewriting the ten bytes with ten others and restoring the time gives an equal identity.
TEST_F(FileIdentityTest, ChangesInAnyFieldMakeIdentitiesDiffer) {
  testing::writeTextFile(at("app.ipa"), "0123456789");
  setModificationTime(at("app.ipa"), 1700000000, 5);
  auto first = regularFileIdentity(at("app.ipa"));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->size, 10);
  EXPECT_EQ((*first)->modifiedSeconds, 1700000000);
  EXPECT_EQ((*first)->modifiedNanos, 5);
  EXPECT_EQ(*regularFileIdentity(at("app.ipa")), *first);

  // Rewritten with the same length: only the modification time tells.
  testing::writeTextFile(at("app.ipa"), "abcdefghij");
  setModificationTime(at("app.ipa"), 1700000000, 6);
  EXPECT_NE(*regularFileIdentity(at("app.ipa")), *first);
  setModificationTime(at("app.ipa"), 1700000000, 5);
  EXPECT_EQ(*regularFileIdentity(at("app.ipa")), *first) << "same inode, size and time";

  // Replaced by another file with the same content and time: the inode tells.
  testing::writeTextFile(at("copy.ipa"), "abcdefghij");
  setModificationTime(at("copy.ipa"), 1700000000, 5);
  fs::rename(at("copy.ipa"), at("app.ipa"));
  EXPECT_NE(*regularFileIdentity(at("app.ipa")), *first);
}

// ---- Placement steps --------------------------------------------------------------

TEST_F(FileIdentityTest, MoveWithoutReplacingNeverReplacesAnything) {
  // Fails whenever anything stands at the target, a dangling link or folder included, leaving both
  // names as they were and never creating the link's target; to a free name it moves the staged
  // file, so its old name disappears.
  testing::writeTextFile(at("staged"), "new");
  testing::writeTextFile(at("existing.ipa"), "old");
  fs::create_symlink(at("elsewhere"), at("dangling.ipa"));
  fs::create_directory(at("folder.ipa"));
  for (const char* name : {"existing.ipa", "dangling.ipa", "folder.ipa"})
    EXPECT_FALSE(moveWithoutReplacing(at("staged"), at(name))) << name;
  EXPECT_EQ(readAll(at("existing.ipa")), "old");
  EXPECT_TRUE(fs::is_symlink(at("dangling.ipa")));
  EXPECT_FALSE(fs::exists(at("elsewhere")));
  EXPECT_EQ(readAll(at("staged")), "new");

  EXPECT_TRUE(moveWithoutReplacing(at("staged"), at("fresh.ipa")));
  EXPECT_EQ(readAll(at("fresh.ipa")), "new");
  EXPECT_FALSE(fs::exists(at("staged")));
}

TEST_F(FileIdentityTest, StagingDirectoriesArePrivateAndUniquelyNamed) {
  auto first = createStagingDirectory(dir.path());
  auto second = createStagingDirectory(dir.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  const std::string name = first->filename().string();
  // The prefix, a version 4 UUID in upper case, and this process as the owner.
  EXPECT_TRUE(name.starts_with(".quintark-export-"));
  for (char c : name.substr(17, 36)) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << name;
  EXPECT_EQ(name[17 + 14], '4') << "version 4";
  ASSERT_TRUE(thisProcess());
  EXPECT_EQ(stagingDirectoryOwner(name), thisProcess()) << name;
  struct stat status{};
  ASSERT_EQ(::lstat(first->c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // Creation fails under a missing folder and under a plain file.
  EXPECT_FALSE(createStagingDirectory(at("missing")));
  testing::writeTextFile(at("file"), "x");
  EXPECT_FALSE(createStagingDirectory(at("file")));
}

// Sealing sets a regular file's mode to 0600; given a link, it fails and leaves the target's 0644
// untouched.
TEST_F(FileIdentityTest, SealStagedFileRefusesALink) {
  testing::writeTextFile(at("target"), "x", 0644);
  fs::create_symlink(at("target"), at("link"));
  EXPECT_FALSE(sealStagedFile(at("link")));
  EXPECT_EQ(fs::status(at("target")).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_TRUE(sealStagedFile(at("target")));
  EXPECT_EQ(fs::status(at("target")).permissions() & fs::perms::all, fs::perms(0600));
}

}  // namespace
}  // namespace quintark
