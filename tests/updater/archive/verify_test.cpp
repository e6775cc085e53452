// The staged bundle's comparison with the archive it came from: every change
// that matters is caught, and the ones that do not (other permission bits,
// empty folders) pass.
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

// Paths inside the bundle matching entries of releaseBundle; currentLink is the link whose
// archived target is "A".
const fs::path contents = "Contents";
const fs::path plist = "Contents/Info.plist";
const fs::path executable = "Contents/MacOS/Quintark";
const fs::path resources = "Contents/Resources";
const fs::path currentLink = "Contents/Frameworks/Py.framework/Versions/Current";

// Pairs one change to a freshly extracted bundle with the expected verdict; a set code expects
// that ErrorCode, a nonempty systemMessage expects ErrorCode::verbatim with that text inside, and
// neither means verification passes.
struct Tamper {
  const char* title;
  std::function<void(const Sandbox&, const fs::path& app)> change;
  std::optional<ErrorCode> code = {};  // the error's code; none (with no system text) means accepted
  std::string systemMessage = {};      // or a part of the system's text
};

std::vector<Tamper> tamperings() {
  using enum ErrorCode;
  return {
      {"untouched", [](const Sandbox&, const fs::path&) {}},
      {"other permission bits", [](const Sandbox&, const fs::path& app) {
         // These modes keep the execute bits of the archived 0644 and 0755, and folders are not
         // compared, so verification still passes.
         fs::permissions(app / plist, fs::perms(0600));
         fs::permissions(app / executable, fs::perms(0711));
         fs::permissions(app / contents, fs::perms(0755));
       }},
      {"extra empty folders", [](const Sandbox&, const fs::path& app) {
         fs::create_directories(app / "Contents/Resources/new/deeper");
         fs::create_directory(app / "Extra");
       }},
      {"content changed, same size", [](const Sandbox&, const fs::path& app) {
         // Same length as the archived "<plist>bundle</plist>" with one letter's case changed, so
         // only the bytes differ and the content code is expected.
         writeFile(app / plist, "<plist>bundlE</plist>");
       }, stagedContentChanged},
      {"one byte changed deep inside", [](const Sandbox&, const fs::path& app) {
         // Same 200000-byte size as the archived engine, so only reading the content past byte
         // 123456 can find the change.
         std::string engine(200000, 'e');
         engine[123456] = 'E';
         writeFile(app / "Contents/MacOS/QuintarkEngine", engine);
       }, stagedContentChanged},
      {"content grew", [](const Sandbox&, const fs::path& app) {
         // One byte longer: a size difference is reported with the file code, not the content
         // code.
         writeFile(app / plist, "<plist>bundle</plist>\n");
       }, stagedFileChanged},
      {"execute bit removed", [](const Sandbox&, const fs::path& app) {
         fs::permissions(app / executable, fs::perms(0644));
       }, stagedFileChanged},
      {"one execute bit removed", [](const Sandbox&, const fs::path& app) {
         // 0754 removes only the others' execute bit from 0755, and that single bit is enough to
         // fail.
         fs::permissions(app / executable, fs::perms(0754));
       }, stagedFileChanged},
      {"execute bit added", [](const Sandbox&, const fs::path& app) {
         // Adding execute bits to a file archived as 0644 fails as well.
         fs::permissions(app / plist, fs::perms(0744));
       }, stagedFileChanged},
      {"file replaced by a link to the same content", [](const Sandbox& box, const fs::path& app) {
         // The link leads to identical bytes outside the bundle; a link where the archive holds a
         // regular file fails anyway.
         fs::copy_file(app / plist, box.root / "Info.plist");
         fs::remove(app / plist);
         fs::create_symlink(box.root / "Info.plist", app / plist);
       }, stagedFileChanged},
      {"file replaced by a folder", [](const Sandbox&, const fs::path& app) {
         fs::remove(app / plist);
         fs::create_directory(app / plist);
       }, stagedFileChanged},
      {"link retargeted", [](const Sandbox&, const fs::path& app) {
         fs::remove(app / currentLink);
         // Link text is compared: "B" instead of the archived "A" gives the link code.
         fs::create_symlink("B", app / currentLink);
       }, stagedLinkChanged},
      {"link replaced by a file", [](const Sandbox&, const fs::path& app) {
         fs::remove(app / currentLink);
         // A regular file where the archive holds a link is reported with the link code too.
         writeFile(app / currentLink, "A");
       }, stagedLinkChanged},
      {"file removed", [](const Sandbox&, const fs::path& app) { fs::remove(app / plist); }, std::nullopt,
       "No such file or directory"},
      {"extra file", [](const Sandbox&, const fs::path& app) { writeFile(app / resources / "new", "x"); },
       extraStagedFile},
      {"extra file at the top", [](const Sandbox&, const fs::path& app) { writeFile(app / ".hidden", ""); },
       extraStagedFile},
      {"extra file in a new folder", [](const Sandbox&, const fs::path& app) {
         // Extra files are found anywhere, including in folders the archive never named.
         fs::create_directories(app / "Contents/Plugins/x");
         writeFile(app / "Contents/Plugins/x/payload", "x");
       }, extraStagedFile},
      {"extra link", [](const Sandbox&, const fs::path& app) {
         fs::create_symlink("library.html", app / resources / "alias");
       }, extraStagedFile},
      {"extra link to a folder", [](const Sandbox& box, const fs::path& app) {
         // A link is an extra entry even when it points to a folder outside the bundle.
         fs::create_directory_symlink(box.root, app / resources / "outside");
       }, extraStagedFile},
      {"extra fifo", [](const Sandbox&, const fs::path& app) {
         // ASSERT inside the lambda returns from the lambda only, recording the failure while the
         // loop goes on.
         ASSERT_EQ(::mkfifo((app / resources / "pipe").c_str(), 0644), 0);
       }, extraStagedFile},
      {"folder swapped for a link to an identical copy", [](const Sandbox& box, const fs::path& app) {
         // copy_symlinks keeps the inner links as links, so the copy matches the archive; swapping
         // the folder for a link to it is still refused, with a system error mentioning lstat.
         fs::copy(app / resources, box.root / "Resources", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         fs::remove_all(app / resources);
         fs::create_directory_symlink(box.root / "Resources", app / resources);
       }, std::nullopt, "lstat"},
  };
}

// Fixture holding one good extraction in box; the table tests build their own Sandbox per case so
// that one change cannot leak into the next.
class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    writeZip(box.archive, releaseBundle());
    // Extraction into box.job leaves the bundle at box.app(), under the online folder.
    const auto extracted = updater::extractOnlineZip(box.archive, box.job);
    ASSERT_TRUE(extracted) << extracted.error().text();
  }

  Sandbox box;
};

// Both proofs: the archive read again (as "--apply" does) and the record the
// extraction kept of what it wrote (as "--prepare" does, reading the
// candidate only). Each must reach the same verdict on every change.
struct Proof {
  const char* title;
  // run receives both the sandbox and the extraction record; each proof uses only the one it
  // needs.
  std::function<updater::Result<>(const Sandbox&, const updater::ExtractedTree&, const fs::path& candidate)> run;
};
const Proof proofs[] = {
    {"against the archive",
     [](const Sandbox& box, const updater::ExtractedTree&, const fs::path& candidate) {
       return updater::verifyCandidateArchive(box.archive, candidate);
     }},
    {"against the extraction's record",
     [](const Sandbox&, const updater::ExtractedTree& extracted, const fs::path& candidate) {
       return updater::verifyCandidateExtracted(extracted, candidate);
     }},
};

// Every tampering under both proofs, each on a fresh sandbox and extraction.
TEST_F(Verify, StagedTreeAgainstTheArchive) {
  for (const Proof& proof : proofs) {
    for (const Tamper& t : tamperings()) {
      SCOPED_TRACE(std::string(proof.title) + ": " + t.title);
      Sandbox sandbox;
      writeZip(sandbox.archive, releaseBundle());
      const auto extracted = updater::extractOnlineZip(sandbox.archive, sandbox.job);
      ASSERT_TRUE(extracted);
      t.change(sandbox, sandbox.app());
      const auto result = proof.run(sandbox, *extracted, sandbox.app());
      // Acceptance is checked first because a Tamper with a code may also leave systemMessage
      // empty.
      if (!t.code && t.systemMessage.empty()) {
        EXPECT_TRUE(result) << result.error().text();
      } else if (t.code) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, *t.code);
      } else {
        ASSERT_FALSE(result);
        // System failures carry ErrorCode::verbatim, so only a part of their text can be checked.
        EXPECT_EQ(result.error().code, ErrorCode::verbatim);
        EXPECT_NE(result.error().text().find(t.systemMessage), std::string::npos) << result.error().text();
      }
    }
  }
}

TEST_F(Verify, RecordHoldsWhatTheArchiveHeld) {
  // The record is the archive's content, not the tree's: a file changed in
  // the extraction folder before the copy is still caught in the copy.
  Sandbox sandbox;
  writeZip(sandbox.archive, releaseBundle());
  const auto extracted = updater::extractOnlineZip(sandbox.archive, sandbox.job);
  ASSERT_TRUE(extracted) << extracted.error().text();
  // Record names are relative to the bundle and leave out "__MACOSX"; both files and links must be
  // present for the copy check below to mean anything.
  std::size_t files = 0, links = 0;
  for (const auto& entry : extracted->entries) {
    EXPECT_FALSE(entry.relative.starts_with("Quintark.app")) << entry.relative;
    EXPECT_FALSE(entry.relative.starts_with("__MACOSX")) << entry.relative;
    (entry.link ? links : files) += 1;
  }
  EXPECT_GT(files, 0u);
  EXPECT_GT(links, 0u);
  // A copy in another place verifies against the record; changing the copy's plist then fails with
  // the content code, because the record holds what the archive held.
  const fs::path copy = sandbox.root / "Copy.app";
  fs::copy(sandbox.app(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  EXPECT_TRUE(updater::verifyCandidateExtracted(*extracted, copy));
  writeFile(copy / plist, "<plist>bundlE</plist>");
  const auto changed = updater::verifyCandidateExtracted(*extracted, copy);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, ErrorCode::stagedContentChanged);
}

TEST_F(Verify, CandidateThatIsALinkToAGoodCopy) {
  const fs::path linked = box.root / "Linked.app";
  // The candidate path is itself a link to a bundle that would verify, and that link alone makes
  // the check fail.
  fs::create_directory_symlink(box.app(), linked);
  EXPECT_FALSE(updater::verifyCandidateArchive(box.archive, linked));
}

TEST_F(Verify, MissingCandidateOrArchive) {
  const auto noCandidate = updater::verifyCandidateArchive(box.archive, box.root / "Missing.app");
  ASSERT_FALSE(noCandidate);
  // Missing inputs surface as system error text rather than a dedicated code.
  EXPECT_NE(noCandidate.error().text().find("No such file or directory"), std::string::npos);
  const auto noArchive = updater::verifyCandidateArchive(box.root / "missing.zip", box.app());
  ASSERT_FALSE(noArchive);
  EXPECT_NE(noArchive.error().text().find("No such file"), std::string::npos);
}

TEST_F(Verify, ArchiveThatLiesAboutTheStagedData) {
  ZipBytes crcLie(box.archive);
  // Flipping the lowest bit of the plist's CRC in both headers, with the data unchanged, makes the
  // staged bytes disagree with the declared CRC: content code.
  crcLie.setCrc("Quintark.app/Contents/Info.plist", crcLie.crc("Quintark.app/Contents/Info.plist") ^ 1);
  crcLie.save(box.archive);
  const auto badCrc = updater::verifyCandidateArchive(box.archive, box.app());
  ASSERT_FALSE(badCrc);
  EXPECT_EQ(badCrc.error().code, ErrorCode::stagedContentChanged);

  // A clean archive is written first so that only the size lie is present: the central directory
  // alone declares 5 bytes, and the mismatch gives the file code.
  writeZip(box.archive, releaseBundle());
  ZipBytes sizeLie(box.archive);
  sizeLie.setCentralSize("Quintark.app/Contents/Info.plist", 5);
  sizeLie.save(box.archive);
  const auto badSize = updater::verifyCandidateArchive(box.archive, box.app());
  ASSERT_FALSE(badSize);
  EXPECT_EQ(badSize.error().code, ErrorCode::stagedFileChanged);
}

// An archive that cannot describe the bundle, an optional byte patch applied after writing, and
// the code verification must give.
struct BadArchive {
  const char* title;
  std::vector<Entry> entries;
  std::function<void(ZipBytes&)> patch;
  ErrorCode code;
};

TEST_F(Verify, ArchivesThatCannotDescribeABundle) {
  using enum ErrorCode;
  // The NUL case is written with '#' and patched to a NUL byte afterwards, and the duplicate is
  // written as "plisT" and patched to "plist"; both patches keep the length so every offset stays
  // valid.
  const BadArchive cases[] = {
      {"entry outside the bundle", {fileEntry("Other.app/x", "x")}, nullptr, notOurPackage},
      {"bundle name without the slash", {fileEntry("Quintark.app", "x")}, nullptr, notOurPackage},
      {"parent element", {fileEntry("Quintark.app/Contents/../x", "x")}, nullptr, unsafeStagedName},
      {"doubled slash", {fileEntry("Quintark.app//x", "x")}, nullptr, unsafeStagedName},
      {"dot element", {fileEntry("Quintark.app/./x", "x")}, nullptr, unsafeStagedName},
      {"backslash", {fileEntry("Quintark.app/a\\b", "x")}, nullptr, unsafeStagedName},
      {"climbing out", {fileEntry("Quintark.app/../x", "x")}, nullptr, unsafeStagedName},
      {"the parent itself", {fileEntry("Quintark.app/..", "x")}, nullptr, unsafeStagedName},
      {"NUL in a name", {fileEntry("Quintark.app/Contents/Info.plist#x", "<plist>bundle</plist>")},
       [](ZipBytes& b) { b.replaceAll("Info.plist#x", std::string("Info.plist\0x", 12)); }, unsafeStagedName},
      {"the same name twice",
       {fileEntry("Quintark.app/Contents/Info.plist", "<plist>bundle</plist>"),
        fileEntry("Quintark.app/Contents/Info.plisT", "<plist>bundle</plist>")},
       [](ZipBytes& b) { b.replaceAll("Info.plisT", "Info.plist"); }, repeatedFile},
  };
  // Each case overwrites box.archive while box.app() stays the good extraction, so only the
  // archive's defects can cause the failure.
  for (const BadArchive& c : cases) {
    SCOPED_TRACE(c.title);
    writeZip(box.archive, c.entries);
    if (c.patch) {
      ZipBytes bytes(box.archive);
      c.patch(bytes);
      bytes.save(box.archive);
    }
    const auto result = updater::verifyCandidateArchive(box.archive, box.app());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
  }
}

TEST_F(Verify, LargeFileComparedAcrossReadBuffers) {
  // Longer than several read buffers, deflated and stored: a single changed
  // byte anywhere (first, at a buffer boundary, last) is caught.
  std::string data(1'000'003, '\0');
  // An xorshift generator with a fixed seed fills the data with varied bytes that compress poorly,
  // the same on every run.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (char& c : data) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(state);
  }
  const struct {
    const char* title;
    // -1 leaves the staged file as extracted; otherwise the lowest bit of that byte is flipped,
    // e.g. at 262144 (256 KiB) and 262143 just before it.
    std::ptrdiff_t changedAt;  // -1: unchanged
  } cases[] = {{"unchanged", -1}, {"first byte", 0}, {"at a buffer boundary", 262144},
               {"just before it", 262143}, {"last byte", 1'000'002}};
  for (const bool stored : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.title) + (stored ? ", stored" : ", deflated"));
      Sandbox sandbox;
      Entry big = executableEntry("Quintark.app/Contents/MacOS/QuintarkEngine", data);
      // Run both deflated and stored, so both ways of reading the entry's data are compared.
      big.deflate = !stored;
      writeZip(sandbox.archive, {folderEntry("Quintark.app/"), big});
      const auto extracted = updater::extractOnlineZip(sandbox.archive, sandbox.job);
      ASSERT_TRUE(extracted);
      // The change comes after extraction, so the record still holds the archive's bytes while the
      // staged file differs.
      if (c.changedAt >= 0) {
        std::string changed = data;
        changed[static_cast<std::size_t>(c.changedAt)] ^= 0x01;
        writeFile(sandbox.app() / "Contents/MacOS/QuintarkEngine", changed);
      }
      for (const Proof& proof : proofs) {
        SCOPED_TRACE(proof.title);
        const auto result = proof.run(sandbox, *extracted, sandbox.app());
        if (c.changedAt < 0) {
          EXPECT_TRUE(result) << result.error().text();
        } else {
          ASSERT_FALSE(result);
          EXPECT_EQ(result.error().code, ErrorCode::stagedContentChanged);
        }
      }
    }
  }
}

TEST_F(Verify, SkippedEntriesAndOtherCreators) {
  // Folders are never compared (wherever they claim to be), "__MACOSX/" entries
  // are never looked for, and an MS-DOS entry has no execute bits to match.
  Entry dosFile = fileEntry("Quintark.app/readme.txt", "read me");
  dosFile.creator = ZIP_OPSYS_DOS;
  // Attributes are set explicitly so no Unix mode sits in their upper 16 bits, and the staged
  // file's 0600 has nothing to match.
  dosFile.attributes = 0x20;
  std::vector<Entry> entries = {folderEntry("Elsewhere/"), fileEntry("__MACOSX/Quintark.app/._x", "fork"), dosFile};
  Sandbox sandbox;
  writeZip(sandbox.archive, entries);
  // The extraction refuses "Elsewhere/": stage the tree by hand.
  fs::create_directories(sandbox.root / "Staged.app");
  writeFile(sandbox.root / "Staged.app/readme.txt", "read me");
  fs::permissions(sandbox.root / "Staged.app/readme.txt", fs::perms(0600));
  const auto result = updater::verifyCandidateArchive(sandbox.archive, sandbox.root / "Staged.app");
  EXPECT_TRUE(result) << result.error().text();
}

}  // namespace
