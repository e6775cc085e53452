#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/updater/support/fake_bundle.h"
#include "tests/updater/support/files.h"
#include "tests/updater/support/run_program.h"
#include "updater/install/stage.h"
#include "updater/release/products.h"

namespace updater {
namespace {

using testing::FakeApp;
using testing::TempDir;
using testing::exists;
using testing::readFile;
using testing::writeFile;

namespace fs = std::filesystem;

// Sets an environment variable for the tools for the length of a scope.
class ToolSwitch {
 public:
  // Overwrites any value already set; the destructor unsets the variable instead of restoring an
  // earlier value.
  ToolSwitch(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ToolSwitch() { ::unsetenv(name_); }

 private:
  // Points at the caller's string, so that string must outlive the switch; the tests pass
  // literals.
  const char* name_;
};

class Stage : public ::testing::Test {
 protected:
  void SetUp() override {
    work.Directory = testing::makeJobDirectory(dir.path());
    work.Folder = openJobFolder(work.Directory);
    work.Candidate = dir / "Applications/.Quintark.next-id.app";
    // Dereferences without a check, so the product must be known.
    work.ReleaseProduct = *productFor("quintark");
    work.Release.Version = "1.4.0";
    fs::create_directories(dir / "Applications");
  }

  void withImage(const std::string& product = "quintark") {
    FakeApp app;
    app.product = product;
    // value() throws for an unknown product name.
    const std::string bundle(productFor(product).value().bundleFolder);
    testing::makeFakeApp(dir / ("source/" + bundle), app, dir / "launches.log");
    // A .dmg name with the quintark product sends stage down the image route.
    work.Plan.Artifact = dir / "Quintark-1.4.0-macOS-x86_64.dmg";
    testing::makeTestImage(dir / "source", work.Plan.Artifact);
  }

  void withArchive() {
    testing::makeFakeApp(dir / "source/Quintark.app", FakeApp{}, dir / "launches.log");
    work.Plan.Artifact = dir / "Quintark-1.4.0-macOS-x86_64-online.zip";
    // Inside the script, $0 is the source folder and $1 the archive path; -y stores links as
    // links.
    const auto zipped = testing::runProgram(
        {"/bin/sh", "-c", "cd \"$0\" && zip -qry \"$1\" Quintark.app", dir / "source", work.Plan.Artifact});
    ASSERT_EQ(zipped.exitStatus, 0) << zipped.err;
  }

  std::string run() {
    const auto staged = stage(work);
    // An empty string stands for success, so tests compare against "".
    return staged ? "" : staged.error().text();
  }

  TempDir dir;
  job work;
};

TEST_F(Stage, CopiesTheBundleOutOfTheImageAndDetachesIt) {
  withImage();
  ::chmod((dir / "source/Quintark.app").c_str(), 0755);
  EXPECT_EQ(run(), "");
  EXPECT_EQ(readFile(work.Candidate + "/Contents/Resources/library.html"), "<!doctype html>\n");
  struct stat status {};
  ASSERT_EQ(::stat(work.Candidate.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // An empty mount folder shows the image was detached after the copy.
  EXPECT_TRUE(fs::is_empty(work.Directory + "/mount")) << "detached";
}

TEST_F(Stage, MountFolderMustBeNew) {
  withImage();
  fs::create_directory(work.Directory + "/mount");
  const std::string message = run();
  EXPECT_TRUE(message.starts_with("mkdir " + work.Directory + "/mount")) << message;
  EXPECT_FALSE(exists(work.Candidate));
}

TEST_F(Stage, AttachFailureIsTheToolsText) {
  work.Plan.Artifact = dir / "not-an-image.dmg";
  // These bytes are not a mountable image, so the attach step fails first.
  writeFile(work.Plan.Artifact, testing::diskImageBytes(1024));
  const std::string message = run();
  EXPECT_TRUE(message.starts_with("hdiutil: ")) << message;
  EXPECT_FALSE(exists(work.Candidate));
}

TEST_F(Stage, DetachFailureAfterAGoodCopyIsReported) {
  withImage();
  // The tool's own message follows stage's "hdiutil: " prefix, hence the name twice.
  const ToolSwitch failing("QUINTARK_TEST_TOOL_FAIL", "hdiutil:detach");
  EXPECT_EQ(run(), "hdiutil: hdiutil: simulated failure");
}

TEST_F(Stage, CopyFailureWinsOverDetachFailure) {
  withImage();
  // Both tools fail; the copy's error is the one returned.
  const ToolSwitch failing("QUINTARK_TEST_TOOL_FAIL", "ditto hdiutil:detach");
  EXPECT_EQ(run(), "ditto: ditto: simulated failure");
}

TEST_F(Stage, ImageWithoutTheProductsBundleFailsInTheCopy) {
  // The image holds only the other product's bundle, so the copy finds no source.
  withImage("morvane");
  const std::string message = run();
  EXPECT_TRUE(message.starts_with("ditto: ")) << message;
}

TEST_F(Stage, QuintarkOnlineArchiveIsExtractedThenCopied) {
  withArchive();
  const std::string toolLog = dir / "tools.log";
  const ToolSwitch logging("QUINTARK_TEST_TOOL_LOG", toolLog);
  EXPECT_EQ(run(), "");
  EXPECT_EQ(readFile(work.Candidate + "/Contents/Resources/quintark-integrity.json"), "{}\n");
  EXPECT_EQ(testing::launchLines(toolLog),
            (std::vector<std::string>{"ditto --norsrc --noextattr --noqtn " + work.Directory +
                                      "/online/Quintark.app " + work.Candidate}));
  EXPECT_FALSE(exists(work.Directory + "/mount"));
}

TEST_F(Stage, RouteIsChosenByProductAndArtifactName) {
  withArchive();
  work.ReleaseProduct = *productFor("morvane");  // never an online archive: treated as an image
  const std::string message = run();
  // The zip goes to hdiutil as an image and is refused; nothing is extracted.
  EXPECT_TRUE(message.starts_with("hdiutil: ")) << message;
  EXPECT_FALSE(exists(work.Directory + "/online"));
}

TEST_F(Stage, RunningTwiceInOneJobFails) {
  withArchive();
  EXPECT_EQ(run(), "");
  // With the candidate gone, the second run's failure cannot come from a leftover candidate.
  fs::remove_all(work.Candidate);
  EXPECT_NE(run(), "");
}

}  // namespace
}  // namespace updater
