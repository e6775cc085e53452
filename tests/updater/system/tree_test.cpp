// Removing and flushing a whole tree the updater made: folders of any mode
// inside it are opened up and emptied, and a link inside it is only ever
// removed itself, never followed.
#include "updater/system/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/updater/support/files.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::writeFile;

unsigned modeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(TreeRemoval, FoldersWithoutTheOwnersPermissionsAreEmptiedAndRemoved) {
  testing::TempDir dir;
  const std::string top = dir.path().string() + "/.Quintark.next-1.app";
  writeFile(top + "/Contents/locked/a", "a");
  writeFile(top + "/Contents/locked/closed/deeper/b", "b");
  fs::permissions(top + "/Contents/locked/closed/deeper", fs::perms(0));
  fs::permissions(top + "/Contents/locked/closed", fs::perms(0));
  fs::permissions(top + "/Contents/locked", fs::perms(0555));
  EXPECT_TRUE(removeTree(top));
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(removeTree(top)) << "nothing there is success";
}

TEST(TreeRemoval, ALinkInsideIsRemovedItselfAndWhereItLeadsIsLeftAsItWas) {
  testing::TempDir dir;
  const std::string outside = dir.path().string() + "/outside";
  writeFile(outside + "/keep", "keep");
  fs::permissions(outside, fs::perms(0555));
  const std::string top = dir.path().string() + "/.Quintark.next-1.app";
  fs::create_directories(top + "/Contents");
  fs::create_directory_symlink(outside, top + "/Contents/link");
  fs::permissions(top + "/Contents", fs::perms(0500));
  EXPECT_TRUE(removeTree(top));
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(exists(outside + "/keep"));
  EXPECT_EQ(modeOf(outside), 0555u) << "its mode untouched";

  // The top itself a link: the link goes, its target stays.
  fs::create_directory_symlink(outside, top);
  EXPECT_TRUE(removeTree(top));
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(exists(outside + "/keep"));
  fs::permissions(outside, fs::perms::owner_all);
}

TEST(TreeFlush, EveryFileAndFolderIsFlushedAndALinkIsNotFollowed) {
  testing::TempDir dir;
  const std::string top = dir.path().string() + "/candidate";
  writeFile(top + "/Contents/MacOS/Quintark", "#!/bin/sh\n", 0755);
  fs::create_symlink("/nonexistent", top + "/Contents/dangling");
  EXPECT_TRUE(flushEachInTree(top));
  EXPECT_FALSE(flushEachInTree(dir.path().string() + "/missing"));
}

}  // namespace
}  // namespace updater
