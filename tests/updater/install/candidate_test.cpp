/*
 * Checks `validateCandidate` on fake applications staged at the candidate path. It covers the
 * bundle's identity, exact version, signature, architecture list, required components and engine.
 * Each fixture case builds a default FakeApp with some change and signs it afterwards, so only the
 * change under test can fail it. For ".zip" artifacts the staged tree is also proved against the
 * archive itself, or against the record `extractOnlineZip` returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/updater/support/errors.h"
#include "tests/updater/support/fake_bundle.h"
#include "tests/updater/support/files.h"
#include "tests/updater/support/run_program.h"
#include "updater/install/candidate.h"
#include "updater/release/products.h"

namespace updater {
namespace {

using testing::FakeApp;
using testing::TempDir;
using testing::coded;
using testing::writeFile;

namespace fs = std::filesystem;

constexpr auto kComponents = ErrorCode::componentsMissing;
constexpr auto kArchitecture = ErrorCode::wrongProcessor;
const std::optional<Error> kValid = std::nullopt;

class ValidateCandidate : public ::testing::Test {
 protected:
  // Builds the candidate as `app` describes, lets `change` alter it, then
  // seals it (unless `app.sign` is false) and validates it.
  std::optional<Error> outcome(FakeApp app, const std::function<void(const std::string&)>& change = {}) {
    TempDir dir;
    job work;
    // The staged name is hidden and sits beside the application folder, as an install stages it.
    work.Candidate = dir / "Applications/.Quintark.next-id.app";
    work.Plan.Artifact = dir / "Quintark-1.4.0-macOS-x86_64.dmg";
    work.Release.Product = app.product;
    work.ReleaseProduct = *productFor(app.product);
    work.Release.Version = "1.4.0";
    // The signing flag is kept and cleared, so `makeFakeApp` builds unsigned and the bundle is
    // sealed only after `change`. Otherwise every change would also break the signature and mask
    // the code under test.
    const bool sign = app.sign;
    app.sign = false;
    testing::makeFakeApp(work.Candidate, app, dir / "launches.log");
    if (change) change(work.Candidate);
    // `symlink_status` does not follow links, so a candidate that `change` replaced with a symlink
    // is left unsigned.
    if (sign && fs::is_directory(fs::symlink_status(work.Candidate))) testing::signBundle(work.Candidate);
    return testing::errorOf(validateCandidate(work));
  }
};

// Morvane passes without any Quintark components, so the component list depends on the product.
TEST_F(ValidateCandidate, AcceptsACompleteSignedRelease) {
  EXPECT_EQ(outcome({}), kValid);
  FakeApp morvane;
  morvane.product = "morvane";
  morvane.components = false;
  EXPECT_EQ(outcome(morvane), kValid);
}

// The version is compared as text: "01.4.0" fails against "1.4.0" although the numbers match. A
// candidate that is itself a symlink to a folder is refused as an unavailable folder.
TEST_F(ValidateCandidate, IdentityVersionAndSignature) {
  FakeApp other;
  other.identifier = std::string(productFor("quintark").value().bundleIdentifier) + ".beta";
  EXPECT_EQ(outcome(other), coded(ErrorCode::otherApplication));
  FakeApp older;
  older.version = "1.3.9";
  EXPECT_EQ(outcome(older), coded(ErrorCode::versionMismatch));
  FakeApp padded;
  padded.version = "01.4.0";
  EXPECT_EQ(outcome(padded), coded(ErrorCode::versionMismatch));
  FakeApp unsigned_;
  unsigned_.sign = false;
  EXPECT_EQ(outcome(unsigned_), coded(ErrorCode::signatureInvalid));
  EXPECT_EQ(outcome({}, [](const std::string& c) {
              fs::rename(c, c + ".real");
              fs::create_directory_symlink(c + ".real", c);
            }),
            coded(ErrorCode::applicationFolderUnavailable));
}

// The accepted rows show this build's architecture is "x86_64". The list is matched by whole words
// in any position, so "x86_64h" does not count.
TEST_F(ValidateCandidate, ArchitectureListMustNameThisBuildsArchitecture) {
  const std::pair<const char*, bool> cases[] = {
      {"x86_64", true},   {"x86_64 arm64", true}, {"arm64 x86_64", true}, {"arm64", false},
      {"x86_64h", false}, {"x86_64h arm64", false}, {"i386", false},
  };
  for (const auto& [architectures, accepted] : cases) {
    FakeApp app;
    app.architectures = architectures;
    EXPECT_EQ(outcome(app), accepted ? kValid : coded(kArchitecture)) << architectures;
  }
}

// Removing any single one of these files fails the check on its own.
TEST_F(ValidateCandidate, EveryRequiredComponentIsNeeded) {
  for (const char* component :
       {"USBTools/bin/idevice_id", "USBTools/bin/ideviceinfo", "USBTools/bin/idevicebackup2",
        "USBTools/bin/idevicerestore", "USBTools/bin/irecovery", "library.html", "quintark-integrity.json"}) {
    EXPECT_EQ(outcome({}, [&](const std::string& c) { fs::remove(c + "/Contents/Resources/" + component); }),
              coded(kComponents))
        << component;
  }
}

// A link to a regular file counts as the component. A link to a folder, or a dangling link, counts
// as missing.
TEST_F(ValidateCandidate, ComponentsAreFollowedThroughLinks) {
  const std::string resources = "/Contents/Resources/";
  EXPECT_EQ(outcome({}, [&](const std::string& c) {
              fs::rename(c + resources + "library.html", c + resources + "library-real.html");
              fs::create_symlink("library-real.html", c + resources + "library.html");
            }),
            kValid);
  EXPECT_EQ(outcome({}, [&](const std::string& c) {
              fs::remove(c + resources + "library.html");
              fs::create_directory(c + resources + "pages");
              fs::create_symlink("pages", c + resources + "library.html");
            }),
            coded(kComponents));
  EXPECT_EQ(outcome({}, [&](const std::string& c) {
              fs::remove(c + resources + "library.html");
              fs::create_symlink("missing.html", c + resources + "library.html");
            }),
            coded(kComponents));
}

// A missing engine yields a verbatim error starting with "stat " and naming the file. A folder in
// its place passes, so only the engine's existence is checked.
TEST_F(ValidateCandidate, EngineMustExistInAnyForm) {
  const auto failed = outcome({}, [](const std::string& c) { fs::remove(c + "/Contents/MacOS/QuintarkEngine"); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, ErrorCode::verbatim);
  const std::string missing = failed->text();
  EXPECT_TRUE(missing.starts_with("stat ")) << missing;
  EXPECT_NE(missing.find("QuintarkEngine"), std::string::npos);
  EXPECT_EQ(outcome({}, [](const std::string& c) {
              fs::remove(c + "/Contents/MacOS/QuintarkEngine");
              fs::create_directory(c + "/Contents/MacOS/QuintarkEngine");
            }),
            kValid);
}

// Morvane is spared the components but not the architecture check.
TEST_F(ValidateCandidate, MorvaneNeedsNoQuintarkComponents) {
  FakeApp morvane;
  morvane.product = "morvane";
  morvane.components = false;
  morvane.architectures = "arm64";
  EXPECT_EQ(outcome(morvane), coded(kArchitecture));
}

// With a ".zip" artifact the staged tree is compared with the archive first.
TEST(ValidateCandidateArchive, ComparesTheStagedTreeWithTheArchive) {
  TempDir dir;
  FakeApp app;
  testing::makeFakeApp(dir / "source/Quintark.app", app, dir / "launches.log");
  // `-y` stores symlinks as links and `-r` recurses. The command runs from the source folder, so
  // entries start with "Quintark.app/".
  const auto zipped = testing::runProgram(
      {"/bin/sh", "-c", "cd \"$0\" && zip -qry \"$1\" Quintark.app", dir / "source", dir / "release.zip"});
  ASSERT_EQ(zipped.exitStatus, 0) << zipped.err;

  job work;
  work.Candidate = dir / ".Quintark.next-id.app";
  work.Plan.Artifact = dir / "release.zip";
  work.Release.Product = "quintark";
  work.ReleaseProduct = *productFor("quintark");
  work.Release.Version = "1.4.0";
  fs::copy(dir / "source/Quintark.app", work.Candidate, fs::copy_options::recursive);
  const auto same = validateCandidate(work);
  EXPECT_TRUE(same) << same.error().text();

  // A file that the archive does not hold is reported as an extra staged file.
  writeFile(work.Candidate + "/Contents/Resources/extra.txt", "planted");
  const auto extra = validateCandidate(work);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().code, ErrorCode::extraStagedFile);
}

// "--prepare" hands over the extraction's record: the proof then decompresses
// nothing again (a compressed file is known by its digest) and is as strict.
TEST(ValidateCandidateArchive, ProvesTheStagedTreeAgainstTheExtractionsRecord) {
  TempDir dir;
  testing::makeFakeApp(dir / "source/Quintark.app", FakeApp{}, dir / "launches.log");
  testing::signBundle(dir / "source/Quintark.app");
  const auto zipped = testing::runProgram(
      {"/bin/sh", "-c", "cd \"$0\" && zip -qry \"$1\" Quintark.app", dir / "source", dir / "release.zip"});
  ASSERT_EQ(zipped.exitStatus, 0) << zipped.err;
  fs::create_directory(dir / "job");
  // Extraction writes the tree under "online/" in the job folder and returns the record that is
  // proved against later.
  const auto extracted = extractOnlineZip(dir / "release.zip", dir / "job");
  ASSERT_TRUE(extracted) << extracted.error().text();

  job work;
  work.Candidate = dir / ".Quintark.next-id.app";
  work.Plan.Artifact = dir / "release.zip";
  work.Release.Product = "quintark";
  work.ReleaseProduct = *productFor("quintark");
  work.Release.Version = "1.4.0";
  // `copy_symlinks` keeps links as links, so the copied tree still matches the record's link
  // entries.
  fs::copy(dir / "job/online/Quintark.app", work.Candidate,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Entries that are neither links nor marked with `archivedAt` are the ones known only by digest,
  // and at least one must exist for the test to exercise that path.
  const auto digested = std::count_if(extracted->entries.begin(), extracted->entries.end(),
                                      [](const ExtractedEntry& entry) { return !entry.link && !entry.archivedAt; });
  EXPECT_GT(digested, 0) << "compressed files are known by their digests";
  const auto fromRecord = validateCandidate(work, &*extracted);
  EXPECT_TRUE(fromRecord) << fromRecord.error().text();

  writeFile(work.Candidate + "/Contents/Info.plist", "changed");
  // A changed Info.plist may be caught as changed content or as a changed file; either code is
  // accepted.
  const auto changed = validateCandidate(work, &*extracted);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().code == ErrorCode::stagedContentChanged ||
              changed.error().code == ErrorCode::stagedFileChanged)
      << changed.error().text();
}

}  // namespace
}  // namespace updater
