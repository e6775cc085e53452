// Extraction of the online archive: what a well-formed release produces, and
// every way a hostile archive is refused without touching anything outside the
// job's extraction folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "tests/updater/support/errors.h"
#include "updater/archive/zip.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace ziptest;

namespace {

using updater::ErrorCode;

// The tests take 1 GiB as the most one entry may declare and three of it as the most for all
// entries: exactly these pass, one byte more is refused.
constexpr std::uint32_t GiB = 1u << 30;

// lstat reports a symbolic link's own mode, not its target's.
mode_t modeOf(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// A small bundle in the shape of a release: folders, executables, resources, a
// framework with its version links, and Finder's resource-fork litter.
class Extract : public ::testing::Test {
 protected:
  // The patch rewrites the written archive's raw bytes before extraction, so an archive can differ
  // from what the entries describe.
  updater::Result<updater::ExtractedTree> extract(const std::vector<Entry>& entries,
                            const std::function<void(ZipBytes&)>& patch = nullptr) {
    writeZip(box.archive, entries);
    if (patch) {
      ZipBytes bytes(box.archive);
      patch(bytes);
      bytes.save(box.archive);
    }
    return updater::extractOnlineZip(box.archive, box.job);
  }

  // gtest builds a new fixture for each test, so each extraction starts with an empty job folder.
  Sandbox box;
};

// A release-shaped bundle extracts to exactly its entries: folders 0700, files with their archived
// modes, and links with their archived texts.
TEST_F(Extract, ReleaseBundleComesOutAsArchived) {
  writeZip(box.archive, releaseBundle());
  // Snapshot of everything outside the extraction folder, compared afterwards to show nothing
  // there was touched.
  const auto outsideBefore = box.outsideExtraction();
  const auto result = updater::extractOnlineZip(box.archive, box.job);
  ASSERT_TRUE(result) << result.error().text();

  // The online folder itself is made private.
  EXPECT_EQ(modeOf(box.online()) & 07777, 0700u);
  const auto tree = describeTree(box.online());
  // Every folder is made 0700, named by the archive or not: the copy out of the
  // extraction folder makes the bundle, not this tree.
  const std::map<std::string, std::string> expected = {
      {"Quintark.app", "700 folder"},
      {"Quintark.app/Contents", "700 folder"},
      {"Quintark.app/Contents/Info.plist", "644 file <plist>bundle</plist>"},
      {"Quintark.app/Contents/MacOS", "700 folder"},
      {"Quintark.app/Contents/MacOS/Quintark", "755 file #!/bin/sh\necho shell\n"},
      {"Quintark.app/Contents/MacOS/QuintarkEngine",
       "755 file of 200000 bytes, hash " + std::to_string(std::hash<std::string>{}(std::string(200000, 'e')))},
      {"Quintark.app/Contents/Resources", "700 folder"},
      {"Quintark.app/Contents/Resources/library.html", "644 file <html></html>"},
      {"Quintark.app/Contents/Resources/empty", "644 file "},
      {"Quintark.app/Contents/Resources/self", "777 link ."},
      {"Quintark.app/Contents/Frameworks", "700 folder"},
      {"Quintark.app/Contents/Frameworks/Py.framework", "700 folder"},
      {"Quintark.app/Contents/Frameworks/Py.framework/Py", "777 link Versions/Current/Py"},
      {"Quintark.app/Contents/Frameworks/Py.framework/Versions", "700 folder"},
      {"Quintark.app/Contents/Frameworks/Py.framework/Versions/A", "700 folder"},
      {"Quintark.app/Contents/Frameworks/Py.framework/Versions/A/Py", "755 file binary"},
      {"Quintark.app/Contents/Frameworks/Py.framework/Versions/Current", "777 link A"},
  };
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(box.outsideExtraction(), outsideBefore);
}

TEST_F(Extract, ModesAreMaskedAndSetWhateverTheCreationMask) {
  // With umask 077 any mode left to the creation mask would lose its group and other bits, so the
  // expected 0644 and 0755 below show that modes are set explicitly.
  const mode_t previous = ::umask(077);
  Entry dosReadOnly = fileEntry("Quintark.app/dos-ro", "r");
  // A DOS creator with the read-only attribute (0x01) is expected to come out 0444, and an NTFS
  // one with only 0x20 set comes out 0644.
  dosReadOnly.creator = ZIP_OPSYS_DOS;
  dosReadOnly.attributes = 0x01;
  Entry ntfsWritable = fileEntry("Quintark.app/ntfs-rw", "w");
  ntfsWritable.creator = ZIP_OPSYS_WINDOWS_NTFS;
  ntfsWritable.attributes = 0x20;
  Entry vfatFolder = fileEntry("Quintark.app/vfat-dir", "");
  // The VFAT directory attribute (0x10) makes this entry a folder.
  vfatFolder.creator = ZIP_OPSYS_VFAT;
  vfatFolder.attributes = 0x10;
  Entry osxFile = fileEntry("Quintark.app/osx", "x", 0750);
  osxFile.creator = ZIP_OPSYS_OS_X;
  // An Acorn creator's mode bits are not taken as Unix ones: the expected mode is a regular file
  // with no permissions at all.
  Entry acornFile = fileEntry("Quintark.app/acorn", "a", 0755);
  acornFile.creator = ZIP_OPSYS_ACORN_RISC;
  Entry typeless = fileEntry("Quintark.app/typeless", "t");
  typeless.mode = 0640;  // permission bits with no type recorded: a regular file
  Entry unixFolderByMode = fileEntry("Quintark.app/by-mode", "");
  // A folder marked only by its mode, with no trailing slash, still comes out as a folder.
  unixFolderByMode.mode = S_IFDIR | 0755;

  const auto result = extract({
      fileEntry("Quintark.app/wide", "x", 0777),
      fileEntry("Quintark.app/private", "x", 0600),
      fileEntry("Quintark.app/readable", "x", 0644),
      fileEntry("Quintark.app/setuid", "x", 04755),
      dosReadOnly, ntfsWritable, vfatFolder, osxFile, acornFile, typeless, unixFolderByMode,
  });
  ::umask(previous);
  ASSERT_TRUE(result) << result.error().text();

  // "wide" goes from 0777 to 0755, and "setuid" loses its set-user-ID bit, while every folder ends
  // up 0700 however it was marked.
  const struct {
    const char* name;
    mode_t mode;
  } expected[] = {
      {"wide", S_IFREG | 0755},     {"private", S_IFREG | 0600}, {"readable", S_IFREG | 0644},
      {"setuid", S_IFREG | 0755},   {"dos-ro", S_IFREG | 0444},  {"ntfs-rw", S_IFREG | 0644},
      {"vfat-dir", S_IFDIR | 0700}, {"osx", S_IFREG | 0750},     {"acorn", S_IFREG | 0000},
      {"typeless", S_IFREG | 0640}, {"by-mode", S_IFDIR | 0700},
  };
  // Each entry lies directly in the bundle folder.
  for (const auto& [name, mode] : expected) EXPECT_EQ(modeOf(box.app() / name), mode) << name;
}

TEST_F(Extract, NamesThatAreSafeOrSkipped) {
  // "Quintark.app/" alone is the folder itself; "__MACOSX/" entries are never
  // judged, written or counted in the size total.
  Entry hugeFork = fileEntry("__MACOSX/../../escape", "ignored");
  // Success is the check: were it judged, the skipped entry's 0xfffffff0 size or its climbing name
  // would refuse the archive.
  ASSERT_TRUE(extract({hugeFork, folderEntry("Quintark.app/"), fileEntry("Quintark.app/a b/ü.txt", "x")},
                      [](ZipBytes& bytes) { bytes.setCentralSize("__MACOSX/../../escape", 0xfffffff0u); }))
      << "a skipped entry was judged";
  // A space and a non-ASCII letter in a name are kept as stored.
  EXPECT_EQ(readFile(box.app() / "a b/ü.txt"), "x");
  EXPECT_FALSE(fs::exists(box.online() / "__MACOSX"));
  // The path the skipped entry's name would reach outside the job is checked to be absent.
  EXPECT_FALSE(fs::exists(box.root / "escape"));
}

TEST_F(Extract, ExactLimitsPass) {
  // Three folders declaring 1 GiB each reach the 3 GiB total exactly.
  const auto result = extract({folderEntry("Quintark.app/a/"), folderEntry("Quintark.app/b/"), folderEntry("Quintark.app/c/")},
                              [](ZipBytes& bytes) {
                                // Only the central directory's size is raised; the folders carry
                                // no data.
                                for (const char* name : {"Quintark.app/a/", "Quintark.app/b/", "Quintark.app/c/"})
                                  bytes.setCentralSize(name, GiB);
                              });
  EXPECT_TRUE(result) << result.error().text();
}

// 49,999 skipped entries and one real one make 50,000, which is accepted; one more is refused, so
// skipped entries count toward the limit.
TEST_F(Extract, FiftyThousandEntriesCountingSkippedOnes) {
  std::vector<Entry> entries;
  // Stored, not deflated: a compressor set up per empty entry would make the
  // archive itself the slow part of the test.
  auto skipped = [](std::string name) {
    Entry entry = fileEntry(std::move(name), "");
    entry.deflate = false;
    return entry;
  };
  for (int i = 0; i < 49999; ++i) entries.push_back(skipped("__MACOSX/" + std::to_string(i)));
  entries.push_back(fileEntry("Quintark.app/last", "x"));
  const auto accepted = extract(entries);
  EXPECT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(readFile(box.app() / "last"), "x");

  // A second sandbox, because a second run in box's job fails anyway once online exists.
  Sandbox another;
  // This makes 50,001 entries.
  entries.push_back(skipped("__MACOSX/one-more"));
  writeZip(another.archive, entries);
  const auto refused = updater::extractOnlineZip(another.archive, another.job);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::tooManyFiles);
  EXPECT_FALSE(fs::exists(another.online())) << "refused before anything was written";
}

// What the central directory declares refuses an archive before the reader
// parses it and before the job folder gets anything (not even "online"), so
// neither the refusal's time nor its memory grows with what is refused.
TEST(DeclaredLimits, RefusedBeforeAnythingIsWritten) {
  // Each case writes its own archive and names the error code it must be refused with.
  struct Case {
    const char* title;
    std::function<void(const fs::path&)> write;
    ErrorCode code;
  };
  const Case cases[] = {
      {"a million entries behind a ZIP64 end record", [](const fs::path& p) { writeDeclaredZip(p, 1000000); },
       ErrorCode::tooManyFiles},
      {"four entries of 1 GiB", [](const fs::path& p) { writeDeclaredZip(p, 4, GiB); }, ErrorCode::updateTooLarge},
      {"an entry of 4 GiB in a ZIP64 field", [](const fs::path& p) { writeDeclaredZip(p, 1, 4ull * GiB); },
       ErrorCode::updateTooLarge},
      // Real files first: a running total alone would have written them.
      {"good files, then one above 1 GiB",
       [](const fs::path& p) {
         writeZip(p, {fileEntry("Quintark.app/a", "a"), fileEntry("Quintark.app/b", "b"),
                      fileEntry("Quintark.app/c", std::string(1000, 'c'))});
         ZipBytes bytes(p);
         // Only the central size goes past 1 GiB; the data stays 1000 bytes, so the refusal comes
         // from the declared size.
         bytes.setCentralSize("Quintark.app/c", GiB + 1);
         bytes.save(p);
       },
       ErrorCode::updateTooLarge},
      {"good files, then the total above 3 GiB",
       [](const fs::path& p) {
         // Declared sizes sum to 1 + 3 GiB + 1 bytes: past the total from the third folder on,
         // with e still to come.
         writeZip(p, {fileEntry("Quintark.app/a", "a"), folderEntry("Quintark.app/b/"), folderEntry("Quintark.app/c/"),
                      folderEntry("Quintark.app/d/"), fileEntry("Quintark.app/e", "e")});
         ZipBytes bytes(p);
         for (const char* name : {"Quintark.app/b/", "Quintark.app/c/", "Quintark.app/d/"}) bytes.setCentralSize(name, GiB);
         bytes.save(p);
       },
       ErrorCode::updateTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Sandbox box;
    c.write(box.archive);
    // The whole job tree, not just online, must come out unchanged.
    const auto jobBefore = describeTree(box.job);
    const auto refused = updater::extractOnlineZip(box.archive, box.job);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code) << refused.error().text();
    EXPECT_EQ(describeTree(box.job), jobBefore);
  }
}

// From Contents/Frameworks, ../../x resolves to the bundle's x, so the link stays inside and
// reading through it gives the target's content.
TEST_F(Extract, LinkThatClimbsBackInsideIsAccepted) {
  const auto result = extract({fileEntry("Quintark.app/x", "target"),
                               linkEntry("Quintark.app/Contents/Frameworks/A", "../../x")});
  ASSERT_TRUE(result) << result.error().text();
  // The link's text is kept as archived, not rewritten to a resolved path.
  EXPECT_EQ(fs::read_symlink(box.app() / "Contents/Frameworks/A"), "../../x");
  EXPECT_EQ(readFile(box.app() / "Contents/Frameworks/A"), "target");
}

TEST_F(Extract, JobDirectoryReachedThroughALink) {
  // Only the link side is resolved: through a linked job directory every
  // archive with links fails, and one without links still extracts.
  const fs::path linked = box.root / "linked-job";
  fs::create_directory_symlink(box.job, linked);
  writeZip(box.archive, {fileEntry("Quintark.app/x", "x"), linkEntry("Quintark.app/y", "x")});
  // Through the linked job folder, the archive with a link is refused with unsafeLinkChain.
  const auto withLinks = updater::extractOnlineZip(box.archive, linked);
  ASSERT_FALSE(withLinks);
  EXPECT_EQ(withLinks.error().code, ErrorCode::unsafeLinkChain);

  Sandbox plain;
  const fs::path plainLinked = plain.root / "linked-job";
  fs::create_directory_symlink(plain.job, plainLinked);
  writeZip(plain.archive, {fileEntry("Quintark.app/x", "x")});
  // The same linked job folder takes an archive without links.
  const auto withoutLinks = updater::extractOnlineZip(plain.archive, plainLinked);
  EXPECT_TRUE(withoutLinks) << withoutLinks.error().text();
  EXPECT_EQ(readFile(plain.app() / "x"), "x");
}

TEST_F(Extract, SecondRunInTheSameJobFails) {
  ASSERT_TRUE(extract({fileEntry("Quintark.app/x", "x")}));
  const auto again = updater::extractOnlineZip(box.archive, box.job);
  ASSERT_FALSE(again);
  // The second run fails creating online, and the error carries the system's text with that path.
  EXPECT_NE(again.error().text().find("mkdir " + box.online().string() + ": File exists"), std::string::npos)
      << again.error().text();
}

// Stored names are found wherever the reader finds them: behind a ZIP64 end
// record, or in the Unicode Path field the reader prefers to the stored name.
TEST_F(Extract, NamesAreReadWhereTheReaderReadsThem) {
  // The release bundle behind a ZIP64 end record extracts the same as behind a plain one.
  const auto zip64 = extract(releaseBundle(), [](ZipBytes& b) { b.useZip64End(); });
  ASSERT_TRUE(zip64) << zip64.error().text();
  EXPECT_EQ(readFile(box.app() / "Contents/Resources/library.html"), "<html></html>");

  Sandbox other;
  Entry renamed = fileEntry("Quintark.app/stored", "x");
  renamed.deflate = false;
  // The Unicode Path field names the file, and the stored name must not appear at all.
  renamed.unicodePath = "Quintark.app/unicode";
  writeZip(other.archive, {folderEntry("Quintark.app/"), renamed});
  const auto unicode = updater::extractOnlineZip(other.archive, other.job);
  ASSERT_TRUE(unicode) << unicode.error().text();
  EXPECT_EQ(readFile(other.app() / "unicode"), "x");
  EXPECT_FALSE(fs::exists(other.app() / "stored"));
}

TEST_F(Extract, ArchiveThatCannotBeOpened) {
  // A missing archive reports the system's text for the failed open.
  auto missing = updater::extractOnlineZip((box.root / "missing.zip").string(), box.job);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("No such file"), std::string::npos) << missing.error().text();
  // The bytes begin like a local header but the archive has no end record, so it does not open.
  writeFile(box.archive, "PK\x03\x04 but not really an archive");
  auto garbage = updater::extractOnlineZip(box.archive, box.job);
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().text().find("Not a zip archive"), std::string::npos) << garbage.error().text();
  // Neither failure creates the online folder.
  EXPECT_FALSE(fs::exists(box.online())) << "nothing is created for an archive that does not open";
}

// ---- Hostile archives -------------------------------------------------------

struct Hostile {
  // Shown through SCOPED_TRACE, so a failure names the case.
  const char* title;
  std::vector<Entry> entries;
  // Rewrites the written archive's raw bytes; null leaves the archive as written.
  std::function<void(ZipBytes&)> patch;
  std::optional<ErrorCode> code = {};  // the error's code, or
  std::string systemMessage = {};      // a part of the system's text
  std::vector<std::string> absent = {};  // paths (under the sandbox root) that must not exist
};

// Repeats "a/" and cuts to length: 5 gives "a/a/a"; 4097 is used as one byte past 4096.
std::string longText(size_t length) {
  std::string text;
  while (text.size() < length) text += "a/";
  text.resize(length);
  return text;
}

std::vector<Hostile> hostileArchives() {
  using enum ErrorCode;
  const std::string data(1000, 'd');
  // Each case sets either a code or, for an error reported verbatim, a piece of its system text;
  // absent lists the paths, under the sandbox root, that such a name or link would have made.
  return {
      // Names
      {"parent element", {fileEntry("Quintark.app/../x", "x")}, nullptr, unsafeArchivePath},
      {"dot element", {fileEntry("Quintark.app/./x", "x")}, nullptr, unsafeArchivePath},
      {"doubled slash", {fileEntry("Quintark.app//x", "x")}, nullptr, unsafeArchivePath},
      {"absolute", {fileEntry("/Quintark.app/x", "x")}, nullptr, unsafeArchivePath},
      {"backslash", {fileEntry("Quintark.app/a\\b", "x")}, nullptr, unsafeArchivePath},
      {"other bundle", {fileEntry("Other.app/x", "x")}, nullptr, unsafeArchivePath},
      {"bundle name as a file", {fileEntry("Quintark.app", "x")}, nullptr, unsafeArchivePath},
      {"other letter case", {fileEntry("quintark.app/x", "x")}, nullptr, unsafeArchivePath},
      {"leading dot", {fileEntry("./Quintark.app/x", "x")}, nullptr, unsafeArchivePath},
      {"climbs out and back", {fileEntry("Quintark.app/a/../../Quintark.app/x", "x")}, nullptr, unsafeArchivePath},
      {"folder with doubled slash", {folderEntry("Quintark.app/x//")}, nullptr, unsafeArchivePath},
      // The reader turns a NUL into a space: the rest of the name is judged, never cut off.
      {"NUL in the name", {fileEntry("Quintark.app/x#../../../evil", "x")},
       [](ZipBytes& b) { b.replaceAll("x#../", std::string("x\0../", 5)); }, unsafeArchivePath, {}, {"evil"}},
      // The reader hands this name over as "Quintark.app/a b"; the stored bytes decide.
      {"NUL inside an otherwise safe name", {fileEntry("Quintark.app/ok", "x"), fileEntry("Quintark.app/a#b", "x")},
       [](ZipBytes& b) { b.replaceAll("Quintark.app/a#b", std::string("Quintark.app/a\0b", 16)); }, unsafeArchivePath, {},
       {"outer/update-0123456789abcdef0123456789abcdef/online/Quintark.app/a b"}},
      {"NUL at the end of a folder name", {folderEntry("Quintark.app/d#/")},
       [](ZipBytes& b) { b.replaceAll("Quintark.app/d#/", std::string("Quintark.app/d\0/", 16)); }, unsafeArchivePath, {},
       {"outer/update-0123456789abcdef0123456789abcdef/online/Quintark.app/d "}},
      {"NUL in a name, directory behind a ZIP64 end record",
       {fileEntry("Quintark.app/ok", "x"), fileEntry("Quintark.app/a#b", "x")},
       [](ZipBytes& b) {
         // The NUL goes in first and the end record is then made ZIP64, so the stored bytes are
         // judged behind either end record.
         b.replaceAll("Quintark.app/a#b", std::string("Quintark.app/a\0b", 16));
         b.useZip64End();
       },
       unsafeArchivePath, {}, {"outer/update-0123456789abcdef0123456789abcdef/online/Quintark.app/a b"}},
      {"unsafe after a good entry", {fileEntry("Quintark.app/ok", "x"), fileEntry("Quintark.app/../../../escape", "x")},
       nullptr, unsafeArchivePath, {}, {"escape", "outer/escape"}},
      // Sizes
      {"entry above 1 GiB", {fileEntry("Quintark.app/big", data)},
       [](ZipBytes& b) { b.setDeclaredSize("Quintark.app/big", GiB + 1); }, updateTooLarge},
      {"total above 3 GiB",
       {folderEntry("Quintark.app/a/"), folderEntry("Quintark.app/b/"), folderEntry("Quintark.app/c/"), fileEntry("Quintark.app/d", "1")},
       [](ZipBytes& b) {
         // Three folders at 1 GiB each plus the one-byte file d pass the 3 GiB total by a single
         // byte.
         for (const char* name : {"Quintark.app/a/", "Quintark.app/b/", "Quintark.app/c/"}) b.setCentralSize(name, GiB);
       },
       updateTooLarge},
      // Lying data
      {"CRC lie, deflated", {fileEntry("Quintark.app/f", data)},
       [](ZipBytes& b) { b.setCrc("Quintark.app/f", b.crc("Quintark.app/f") ^ 1); }, std::nullopt, "CRC error"},
      {"CRC lie, stored", {[&] { auto e = fileEntry("Quintark.app/f", data); e.deflate = false; return e; }()},
       [](ZipBytes& b) { b.setCrc("Quintark.app/f", b.crc("Quintark.app/f") ^ 1); }, std::nullopt, "CRC error"},
      {"declared shorter than the data", {fileEntry("Quintark.app/f", data)},
       [](ZipBytes& b) { b.setDeclaredSize("Quintark.app/f", 999); }, archivedSizeChanged},
      {"central size shorter than the data", {fileEntry("Quintark.app/f", data)},
       [](ZipBytes& b) { b.setCentralSize("Quintark.app/f", 10); }, archivedSizeChanged},
      {"declared longer than the data", {fileEntry("Quintark.app/f", data)},
       [](ZipBytes& b) { b.setDeclaredSize("Quintark.app/f", 1001); }, archivedSizeChanged},
      {"stored, declared longer than the data",
       {[&] { auto e = fileEntry("Quintark.app/f", data); e.deflate = false; return e; }()},
       [](ZipBytes& b) { b.setCentralSize("Quintark.app/f", 1001); }, std::nullopt, "inconsistent"},
      {"link with a CRC lie", {fileEntry("Quintark.app/x", "x"), linkEntry("Quintark.app/l", "x")},
       [](ZipBytes& b) { b.setCrc("Quintark.app/l", b.crc("Quintark.app/l") ^ 1); }, brokenArchiveLink},
      // Types
      {"fifo", {specialEntry("Quintark.app/fifo", S_IFIFO)}, nullptr, badFileType},
      {"character device", {specialEntry("Quintark.app/tty", S_IFCHR)}, nullptr, badFileType},
      {"block device", {specialEntry("Quintark.app/disk", S_IFBLK)}, nullptr, badFileType},
      {"socket", {specialEntry("Quintark.app/socket", S_IFSOCK)}, nullptr, badFileType},
      {"unknown type", {specialEntry("Quintark.app/odd", 0160000)}, nullptr, badFileType},
      // Duplicates
      {"same file twice", {fileEntry("Quintark.app/dup1", "first"), fileEntry("Quintark.app/dup2", "second")},
       [](ZipBytes& b) { b.replaceAll("Quintark.app/dup2", "Quintark.app/dup1"); }, std::nullopt, "File exists"},
      {"file over a folder", {folderByModeEntry("Quintark.app/dup1"), fileEntry("Quintark.app/dup2", "x")},
       [](ZipBytes& b) { b.replaceAll("Quintark.app/dup2", "Quintark.app/dup1"); }, std::nullopt, "File exists"},
      {"folder over a file", {fileEntry("Quintark.app/dup1", "x"), folderByModeEntry("Quintark.app/dup2")},
       [](ZipBytes& b) { b.replaceAll("Quintark.app/dup2", "Quintark.app/dup1"); }, std::nullopt, "Not a directory"},
      {"file under a file", {fileEntry("Quintark.app/f", "x"), fileEntry("Quintark.app/f/g", "x")}, nullptr,
       std::nullopt, "Not a directory"},
      // Link texts
      {"link leaving the bundle", {linkEntry("Quintark.app/Contents/Frameworks/A", "../../../x")}, nullptr, linkLeavesApplication},
      {"absolute link", {linkEntry("Quintark.app/etc", "/etc")}, nullptr, linkLeavesApplication},
      {"link with a backslash", {linkEntry("Quintark.app/l", "..\\..\\x")}, nullptr, linkLeavesApplication},
      {"link with NUL", {linkEntry("Quintark.app/l", std::string("x\0/../../..", 11))}, nullptr, linkLeavesApplication},
      {"link to the extraction folder", {linkEntry("Quintark.app/up", "..")}, nullptr, linkLeavesApplication},
      {"link text too long", {linkEntry("Quintark.app/l", longText(4097))}, nullptr, brokenArchiveLink},
      // Link chains: lexically inside, really outside
      {"chain to the extraction folder",
       {folderEntry("Quintark.app/Contents/"), linkEntry("Quintark.app/Contents/d", ".."), linkEntry("Quintark.app/e", "Contents/d/..")},
       nullptr, unsafeLinkChain},
      {"chain through two links",
       {folderEntry("Quintark.app/Contents/x/"), linkEntry("Quintark.app/Contents/x/up", "../.."),
        linkEntry("Quintark.app/Contents/esc", "x/up/..")},
       nullptr, unsafeLinkChain},
      {"dangling link", {linkEntry("Quintark.app/l", "missing")}, nullptr, std::nullopt, "realpath"},
      // Nothing is written through a link
      {"file under a name that a later link takes",
       {folderEntry("Quintark.app/Contents/"), linkEntry("Quintark.app/a", "Contents"), fileEntry("Quintark.app/a/x", "x")},
       nullptr, std::nullopt, "File exists",
       {"outer/update-0123456789abcdef0123456789abcdef/online/Quintark.app/Contents/x"}},
      {"link planted through a link",
       {folderEntry("Quintark.app/Contents/"), linkEntry("Quintark.app/a", "Contents"), linkEntry("Quintark.app/a/b", "x")},
       nullptr, std::nullopt, "File exists",
       {"outer/update-0123456789abcdef0123456789abcdef/online/Quintark.app/Contents/b"}},
  };
}

TEST_F(Extract, HostileArchivesAreRefusedWithoutTouchingAnythingOutside) {
  // Each case gets its own sandbox, so one case's leftovers cannot decide another.
  for (const Hostile& c : hostileArchives()) {
    SCOPED_TRACE(c.title);
    Sandbox sandbox;
    writeZip(sandbox.archive, c.entries);
    if (c.patch) {
      ZipBytes bytes(sandbox.archive);
      c.patch(bytes);
      bytes.save(sandbox.archive);
    }
    const auto before = sandbox.outsideExtraction();
    const auto result = updater::extractOnlineZip(sandbox.archive, sandbox.job);
    ASSERT_FALSE(result) << "accepted";
    if (c.code) {
      EXPECT_EQ(result.error().code, *c.code);
    } else {
      // Without a code, the error must be verbatim and carry the system's text.
      EXPECT_EQ(result.error().code, ErrorCode::verbatim);
      EXPECT_NE(result.error().text().find(c.systemMessage), std::string::npos) << result.error().text();
    }
    EXPECT_EQ(sandbox.outsideExtraction(), before);
    // symlink_status makes a dangling link at the path count as existing.
    for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.root / path)));
  }
}

}  // namespace
