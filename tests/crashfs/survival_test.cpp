// What survives a cut after each kind of call: the durability model of
// tests/tools/crashfs/README.md, case by case. Each case sets up a durable
// state, makes some calls, cuts the power, and compares the whole tree on the
// mount, in the backing folder, and again after a remount.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "tests/crashfs/support.h"
#include "tests/support/crash_fs.h"

namespace quintark::testing {
namespace {

using Tree = std::map<std::string, std::string>;
using Step = std::function<void(const std::string& root)>;

// One row of the table. setUp runs and is made durable by fs.sync(), then calls run. afterCut is
// the whole tree expected after a cut, using the same "<folder>", "-> target" and "<fifo>" values
// that tree produces.
struct SurvivalCase {
  const char* name;
  Step setUp;  // made durable before the calls
  Step calls;
  Tree afterCut;
};

// Used by cases that start from an empty, durable mount.
void noSetUp(const std::string&) {}

// After fs.sync(), "a" holds "old"; the write cases expect this content back when their change is
// not flushed.
void fileA(const std::string& r) { writeFile(r + "/a", "old", false); }

void fileAAndB(const std::string& r) {
  fileA(r);
  writeFile(r + "/b", "B", false);
}

// Two folders with one file each, so an exchange shows up as x/f and y/f trading contents.
void twoFolders(const std::string& r) {
  ::mkdir((r + "/x").c_str(), 0755);
  ::mkdir((r + "/y").c_str(), 0755);
  writeFile(r + "/x/f", "1", false);
  writeFile(r + "/y/f", "2", false);
}

// x holds f and y is empty, for moves from one folder to the other.
void fileInX(const std::string& r) {
  ::mkdir((r + "/x").c_str(), 0755);
  ::mkdir((r + "/y").c_str(), 0755);
  writeFile(r + "/x/f", "F", false);
}

void smallTree(const std::string& r) {
  ::mkdir((r + "/d").c_str(), 0755);
  ::mkdir((r + "/d/g").c_str(), 0755);
  writeFile(r + "/d/f", "F", false);
  writeFile(r + "/d/g/h", "H", false);
}

// Removes children before parents, because rmdir needs an empty folder.
void removeSmallTree(const std::string& r) {
  ::unlink((r + "/d/g/h").c_str());
  ::rmdir((r + "/d/g").c_str());
  ::unlink((r + "/d/f").c_str());
  ::rmdir((r + "/d").c_str());
}

// Flushes every level except the root: f's data, then e's entry for f, then d's entry for e.
// Whether d itself survives depends on an fsync of the root.
void makeNested(const std::string& r) {
  ::mkdir((r + "/d").c_str(), 0755);
  ::mkdir((r + "/d/e").c_str(), 0755);
  writeFile(r + "/d/e/f", "F", true);
  flush(r + "/d/e");
  flush(r + "/d");
}

// The twoFolders state, expected whenever an exchange is not made durable.
const Tree kFolders12 = {{"x", "<folder>"}, {"x/f", "1"}, {"y", "<folder>"}, {"y/f", "2"}};
// The fileInX state, expected whenever a move is undone.
const Tree kFileInX = {{"x", "<folder>"}, {"x/f", "F"}, {"y", "<folder>"}};
// The smallTree state, expected when its removal is not made durable.
const Tree kSmallTree = {{"d", "<folder>"}, {"d/f", "F"}, {"d/g", "<folder>"}, {"d/g/h", "H"}};

const SurvivalCase kCases[] = {
    // File content: durable only through the file's own fsync or fdatasync.
    {"WriteWithoutFsyncIsDropped", fileA, [](auto r) { writeFile(r + "/a", "new", false); }, {{"a", "old"}}},
    {"WriteWithFsyncIsKept", fileA, [](auto r) { writeFile(r + "/a", "new", true); }, {{"a", "new"}}},
    {"WriteWithFdatasyncIsKept", fileA,
     [](auto r) {
       writeFile(r + "/a", "new", false);
       // The fdatasync goes through a separate read-only descriptor and still keeps the write made
       // through another one.
       const int fd = ::open((r + "/a").c_str(), O_RDONLY);
       ::fdatasync(fd);
       ::close(fd);
     },
     {{"a", "new"}}},
    {"AppendWithoutFsyncIsDropped", fileA, [](auto r) { appendFile(r + "/a", "+more"); }, {{"a", "old"}}},
    {"TruncateWithoutFsyncIsDropped", fileA, [](auto r) { ::truncate((r + "/a").c_str(), 1); }, {{"a", "old"}}},
    {"TruncateWithFsyncIsKept", fileA,
     [](auto r) {
       ::truncate((r + "/a").c_str(), 1);
       // truncate to 1 leaves "o" of "old"; only the file's own fsync keeps that.
       flush(r + "/a");
     },
     {{"a", "o"}}},
    // A new file: its name needs its folder's fsync, its data its own.
    {"CreateWithOnlyTheFileFsyncedIsGone", noSetUp, [](auto r) { writeFile(r + "/b", "x", true); }, {}},
    {"CreateWithOnlyTheFolderFsyncedIsEmpty", noSetUp,
     [](auto r) {
       writeFile(r + "/b", "x", false);
       // The folder fsync alone keeps the name but not the data, so "b" comes back empty.
       flush(r);
     },
     {{"b", ""}}},
    {"CreateWithBothFsyncsIsKept", noSetUp,
     [](auto r) {
       writeFile(r + "/b", "x", true);
       // Each fsync supplies one half: the file's keeps "x" and the folder's keeps the name.
       flush(r);
     },
     {{"b", "x"}}},
    // Renames: durable with their folder's fsync, and no implicit flush of the data.
    {"RenameWithoutFolderFsyncKeepsTheOldName", fileA, [](auto r) { renameWith(r + "/a", r + "/b", 0); }, {{"a", "old"}}},
    {"RenameWithFolderFsyncHasTheNewName", fileA,
     [](auto r) {
       renameWith(r + "/a", r + "/b", 0);
       // With the folder flushed, the rename survives and the content is the durable "old".
       flush(r);
     },
     {{"b", "old"}}},
    {"RenameOverAFileWithoutFolderFsyncKeepsBoth", fileAAndB,
     [](auto r) { renameWith(r + "/a", r + "/b", 0); }, {{"a", "old"}, {"b", "B"}}},
    {"RenameOverAFileWithFolderFsyncReplacesIt", fileAAndB,
     [](auto r) {
       renameWith(r + "/a", r + "/b", 0);
       // The rename over "b" replaces it once the folder is flushed, so only "b" with "old"
       // remains.
       flush(r);
     },
     {{"b", "old"}}},
    {"RenameOfUnflushedDataLeavesAnEmptyFile", [](auto r) { writeFile(r + "/b", "old", false); },
     [](auto r) {
       writeFile(r + "/tmp", "new", false);
       // Example: "new" was never flushed, so the flushed rename keeps the name "b" with empty
       // content, and the earlier "old" is gone as well.
       renameWith(r + "/tmp", r + "/b", 0);
       flush(r);
     },
     {{"b", ""}}},
    {"ReplaceWithDataFlushedFirstIsWhole", [](auto r) { writeFile(r + "/b", "old", false); },
     [](auto r) {
       // With the data fsynced before the rename and the folder flushed after it, "b" survives
       // with the whole "new".
       writeFile(r + "/tmp", "new", true);
       renameWith(r + "/tmp", r + "/b", 0);
       flush(r);
     },
     {{"b", "new"}}},
    {"RenameNoReplaceWithFolderFsync", fileA,
     [](auto r) {
       renameWith(r + "/a", r + "/b", RENAME_NOREPLACE);
       // The flag makes no difference to durability; the folder flush keeps the rename.
       flush(r);
     },
     {{"b", "old"}}},
    {"ExchangeWithoutFolderFsyncIsUndone", twoFolders, [](auto r) { renameWith(r + "/x", r + "/y", RENAME_EXCHANGE); },
     kFolders12},
    {"ExchangeWithFolderFsyncIsKept", twoFolders,
     [](auto r) {
       renameWith(r + "/x", r + "/y", RENAME_EXCHANGE);
       // Flushing the parent keeps the swap, so x/f now reads "2" and y/f reads "1".
       flush(r);
     },
     {{"x", "<folder>"}, {"x/f", "2"}, {"y", "<folder>"}, {"y/f", "1"}}},
    {"MoveFlushedOnlyAtItsDestinationIsUndone", fileInX,
     [](auto r) {
       renameWith(r + "/x/f", r + "/y/f", 0);
       // Flushing only the destination is not enough, because the move changed x too; the whole
       // move is undone and f stays in x.
       flush(r + "/y");
     },
     kFileInX},
    {"MoveFlushedAtBothFoldersIsKept", fileInX,
     [](auto r) {
       renameWith(r + "/x/f", r + "/y/f", 0);
       flush(r + "/y");
       // With both folders flushed, f is in y only.
       flush(r + "/x");
     },
     {{"x", "<folder>"}, {"y", "<folder>"}, {"y/f", "F"}}},
    {"LaterChangeWaitsForAnEarlierMoveOfItsFolder", fileInX,
     [](auto r) {
       renameWith(r + "/x/f", r + "/y/f", 0);
       // "g" is fsynced and x is flushed, yet the expected tree has no "g" and f is still in x.
       // The change to x does not outlast the earlier move, whose destination y was never flushed.
       writeFile(r + "/x/g", "G", true);
       flush(r + "/x");
     },
     kFileInX},
    {"FolderReplacingAnEmptyOneWithoutFsyncIsUndone",
     [](auto r) {
       ::mkdir((r + "/d1").c_str(), 0755);
       ::mkdir((r + "/d2").c_str(), 0755);
       writeFile(r + "/d1/f", "F", false);
     },
     [](auto r) { renameWith(r + "/d1", r + "/d2", 0); }, {{"d1", "<folder>"}, {"d1/f", "F"}, {"d2", "<folder>"}}},
    {"FolderReplacingAnEmptyOneWithFsyncIsKept",
     [](auto r) {
       ::mkdir((r + "/d1").c_str(), 0755);
       ::mkdir((r + "/d2").c_str(), 0755);
       writeFile(r + "/d1/f", "F", false);
     },
     [](auto r) {
       // The rename replaces the empty d2; with the root flushed, only d2 remains, holding f.
       renameWith(r + "/d1", r + "/d2", 0);
       flush(r);
     },
     {{"d2", "<folder>"}, {"d2/f", "F"}}},
    // Removals.
    {"UnlinkWithoutFolderFsyncIsUndone", fileA, [](auto r) { ::unlink((r + "/a").c_str()); }, {{"a", "old"}}},
    {"UnlinkWithFolderFsyncIsKept", fileA,
     [](auto r) {
       ::unlink((r + "/a").c_str());
       // With the folder flushed, the unlink is kept and the tree is empty.
       flush(r);
     },
     {}},
    {"UnlinkOfAChangedFileBringsBackItsDurableContent", fileA,
     [](auto r) {
       // The unflushed rewrite is dropped together with the unlink, so "a" returns with its
       // durable "old".
       writeFile(r + "/a", "changed", false);
       ::unlink((r + "/a").c_str());
     },
     {{"a", "old"}}},
    {"RmdirWithoutFolderFsyncIsUndone", [](auto r) { ::mkdir((r + "/d").c_str(), 0755); },
     [](auto r) { ::rmdir((r + "/d").c_str()); }, {{"d", "<folder>"}}},
    {"RmdirWithFolderFsyncIsKept", [](auto r) { ::mkdir((r + "/d").c_str(), 0755); },
     [](auto r) {
       ::rmdir((r + "/d").c_str());
       flush(r);
     },
     {}},
    {"RemovedTreeComesBackWhole", smallTree, removeSmallTree, kSmallTree},
    {"RemovedTreeFlushedOnlyAtTheTopIsGone", smallTree,
     [](auto r) {
       // Flushing only the root keeps the whole removal, although d and d/g were not flushed after
       // their children went.
       removeSmallTree(r);
       flush(r);
     },
     {}},
    // New folders and other kinds of entries.
    {"MkdirWithoutFolderFsyncIsGone", noSetUp, [](auto r) { ::mkdir((r + "/d").c_str(), 0755); }, {}},
    {"MkdirWithFolderFsyncIsKept", noSetUp,
     [](auto r) {
       ::mkdir((r + "/d").c_str(), 0755);
       // The folder flush keeps the new, empty folder.
       flush(r);
     },
     {{"d", "<folder>"}}},
    {"NestedFoldersWithoutTheTopFsyncAreGone", noSetUp, makeNested, {}},
    {"NestedFoldersFlushedUpToTheTopAreKept", noSetUp,
     [](auto r) {
       makeNested(r);
       // The root fsync is the last link needed; makeNested alone keeps nothing.
       flush(r);
     },
     {{"d", "<folder>"}, {"d/e", "<folder>"}, {"d/e/f", "F"}}},
    {"HardLinkWithoutFolderFsyncIsGone", fileA, [](auto r) { ::link((r + "/a").c_str(), (r + "/b").c_str()); },
     {{"a", "old"}}},
    {"HardLinkWithFolderFsyncIsKept", fileA,
     [](auto r) {
       ::link((r + "/a").c_str(), (r + "/b").c_str());
       // "b" shares a's inode, so it shows the same durable content.
       flush(r);
     },
     {{"a", "old"}, {"b", "old"}}},
    {"SymlinkWithoutFolderFsyncIsGone", noSetUp, [](auto r) { ::symlink("a", (r + "/s").c_str()); }, {}},
    {"SymlinkWithFolderFsyncIsKept", noSetUp,
     [](auto r) {
       ::symlink("a", (r + "/s").c_str());
       // The link's target "a" need not exist; tree records it as "-> a".
       flush(r);
     },
     {{"s", "-> a"}}},
    {"MknodWithFolderFsyncIsKept", noSetUp,
     [](auto r) {
       ::mkfifo((r + "/p").c_str(), 0644);
       // A fifo reaches the file system as mknod; with the folder flushed, "p" survives as a fifo.
       flush(r);
     },
     {{"p", "<fifo>"}}},
};

// Test names and failure messages show the case's name.
void PrintTo(const SurvivalCase& c, std::ostream* out) { *out << c.name; }

class Survival : public ::testing::TestWithParam<SurvivalCase> {};

// Compares three views of the same state, the mount, the backing folder and a fresh mount, then
// checks that no problems were reported.
TEST_P(Survival, AfterACutTheMountAndTheBackingFolderShowTheDurableState) {
  const SurvivalCase& c = GetParam();
  CrashFs fs;
  c.setUp(fs.path());
  // Makes the set-up durable, so only the effects of the calls are in question.
  fs.sync();
  c.calls(fs.path());
  fs.cut();
  EXPECT_EQ(tree(fs.path()), c.afterCut);
  EXPECT_EQ(tree(fs.backingPath()), c.afterCut) << "the backing folder holds more or less than what survived";
  // A remount must not bring back anything the cut dropped.
  fs.remount();
  EXPECT_EQ(tree(fs.path()), c.afterCut) << "after a remount";
  EXPECT_EQ(fs.status().problems, 0u);
}

// The naming lambda turns each case's name field into its test name.
INSTANTIATE_TEST_SUITE_P(Calls, Survival, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SurvivalCase>& info) { return std::string(info.param.name); });

// A mode change is lost in a cut unless the file itself is fsynced, as flush does below.
TEST(Survival, ModeChangesNeedTheFilesFsync) {
  CrashFs fs;
  writeFile(fs / "a", "A", false);
  ::chmod((fs / "a").c_str(), 0644);
  fs.sync();
  struct stat status {};
  ::chmod((fs / "a").c_str(), 0755);
  fs.cut();
  ASSERT_EQ(::stat((fs / "a").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  ::chmod((fs / "a").c_str(), 0755);
  flush(fs / "a");
  fs.cut();
  ASSERT_EQ(::stat((fs / "a").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
}

// Entries that a cut brings back keep the inode numbers they had before removal.
TEST(Survival, ACutPutsBackTheSameInodes) {
  CrashFs fs;
  writeFile(fs / "a", "A", false);
  ::mkdir((fs / "d").c_str(), 0755);
  fs.sync();
  struct stat file {}, folder {};
  ASSERT_EQ(::stat((fs / "a").c_str(), &file), 0);
  ASSERT_EQ(::stat((fs / "d").c_str(), &folder), 0);
  ::unlink((fs / "a").c_str());
  ::rmdir((fs / "d").c_str());
  fs.cut();
  struct stat fileAfter {}, folderAfter {};
  ASSERT_EQ(::stat((fs / "a").c_str(), &fileAfter), 0);
  ASSERT_EQ(::stat((fs / "d").c_str(), &folderAfter), 0);
  EXPECT_EQ(fileAfter.st_ino, file.st_ino);
  EXPECT_EQ(folderAfter.st_ino, folder.st_ino);
}

// b's unlink is not durable, yet stat on "a" must show the live count of 1 link, not the 2 of the
// durable state.
TEST(Survival, AFileKeptAsideForACutShowsItsOwnLinkCount) {
  CrashFs fs;
  writeFile(fs / "a", "A", false);
  ::link((fs / "a").c_str(), (fs / "b").c_str());
  fs.sync();
  ::unlink((fs / "b").c_str());
  struct stat status {};
  ASSERT_EQ(::stat((fs / "a").c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 1u);
}

}  // namespace
}  // namespace quintark::testing
