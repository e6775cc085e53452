// What follows the trusted page in the post-update and UI smoke launches:
// the ready file, and the window's smoke run, against the fake platform.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/window/post_update.h"
#include "shell/window/ui_smoke.h"
#include "tests/shell/window/window_fixture.h"
#include "tests/support/files.h"

namespace quintark::window_test {
namespace {

using quintark::testing::readFile;

// Needs no window: only a temporary folder and the fake platform whose bundle info and atomic
// writes the confirmation uses.
class PostUpdate : public ::testing::Test {
 public:
  quintark::testing::TempDir dir;
  FakePlatform platform;
};

TEST_F(PostUpdate, WritesTheBundleVersionOnceAndPrivately) {
  platform.infoPlist["CFBundleShortVersionString"] = "1.4.0";
  PostUpdateConfirmation confirmation(dir / "ready.json");
  confirmation.confirm(platform);
  // The version comes from the bundle's short version string.
  EXPECT_EQ(readFile(dir / "ready.json"), "{\"version\":\"1.4.0\"}");

  // The confirmation writes at most once per object: the file is removed, yet the second call
  // writes nothing and one atomic write is recorded.
  std::filesystem::remove(dir / "ready.json");
  confirmation.confirm(platform);  // a reload of the trusted page
  EXPECT_FALSE(std::filesystem::exists(dir / "ready.json"));
  EXPECT_EQ(platform.atomicWrites.size(), 1u);
}

TEST_F(PostUpdate, AMissingOrNonTextVersionIsWrittenAsEmptyText) {
  // A null entry stands for the key being absent; the number 140 is the non-text case, and both
  // produce an empty version.
  for (nlohmann::json version : {nlohmann::json(), nlohmann::json(140)}) {
    platform.infoPlist.clear();
    if (!version.is_null()) platform.infoPlist["CFBundleShortVersionString"] = version;
    PostUpdateConfirmation(dir / "ready.json").confirm(platform);
    EXPECT_EQ(readFile(dir / "ready.json"), "{\"version\":\"\"}");
  }
}

// The failed attempt still counts as the one write, so clearing the failure does not bring a
// second write.
TEST_F(PostUpdate, AFailedWriteIsSilentAndNotRetried) {
  platform.failAtomicWrites = true;
  PostUpdateConfirmation confirmation(dir / "ready.json");
  confirmation.confirm(platform);
  platform.failAtomicWrites = false;
  confirmation.confirm(platform);
  EXPECT_EQ(platform.atomicWrites.size(), 1u);
}

// The path was handed over when the new version started; a job folder
// replaced by a link since then leads elsewhere, and gets nothing.
TEST_F(PostUpdate, AJobFolderSwappedForALinkGetsNothing) {
  platform.infoPlist["CFBundleShortVersionString"] = "1.4.0";
  const std::filesystem::path job = dir / "update-0123456789abcdef0123456789abcdef";
  const std::filesystem::path elsewhere = dir / "elsewhere";
  std::filesystem::create_directory(job);
  std::filesystem::create_directory(elsewhere);
  PostUpdateConfirmation confirmation(job / "ready.json");
  // The path was fixed at construction; the folder is then renamed and a symlink of the same name
  // put in its place, and the write must reach neither folder.
  std::filesystem::rename(job, dir / "moved");
  std::filesystem::create_directory_symlink(elsewhere, job);
  confirmation.confirm(platform);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "moved"));
}

// Without a path the confirmation makes no write attempt at all.
TEST_F(PostUpdate, WithoutAReadyFileNothingIsWritten) {
  PostUpdateConfirmation(std::nullopt).confirm(platform);
  EXPECT_TRUE(platform.atomicWrites.empty());
}

// The seven keys the smoke script reports, all true; the cases below alter one entry each.
nlohmann::json allTrue() {
  return {{"settings_button", true}, {"account_button", true},   {"update_controls_hidden", true},
          {"settings_dialog", true}, {"platform_detected", true}, {"library_path", true},
          {"dark_theme", true}};
}

// Keys are counted as answers when every value is boolean: an eighth key gives 8 answers and
// fails, a removed key gives 6, while a non-boolean value, an array or a script error gives none.
TEST(UISmokeJudgement, PassesOnlyWithExactlySevenTrueAnswers) {
  struct Case {
    const char* what;
    platform::ScriptResult result;
    bool passed;
    std::size_t answers;
  };
  nlohmann::json oneFalse = allTrue();
  oneFalse["dark_theme"] = false;
  nlohmann::json eighth = allTrue();
  eighth["extra"] = true;
  nlohmann::json six = allTrue();
  six.erase("library_path");
  nlohmann::json notBoolean = allTrue();
  notBoolean["library_path"] = "yes";
  Case cases[] = {
      {"all seven true", allTrue(), true, 7},
      {"one false", oneFalse, false, 7},
      {"an eighth key", eighth, false, 8},
      {"six keys", six, false, 6},
      {"a value that is not boolean", notBoolean, false, 0},
      {"an array", nlohmann::json::array({true}), false, 0},
      {"the script threw", std::unexpected(platform::ScriptError{"WebKitJavascriptError", 699, "boom"}), false, 0},
  };
  for (const Case& c : cases) {
    UISmokeAnswers judged = judgeUISmokeResult(c.result);
    EXPECT_EQ(judged.passed, c.passed) << c.what;
    EXPECT_EQ(judged.answers.size(), c.answers) << c.what;
  }
}

TEST(UISmokeScript, AsksEverythingInOrderAndReturnsSevenAnswers) {
  std::string script = kUISmokeScript;
  const char* steps[] = {"'qk-settings-button'", "'qk-account-button'", "qkShowSettings()",
                         "'qk-update-download'", "'qk-settings-dialog').open", "os==='macos'",
                         "'qk-library-path'", "applyTheme('dark')", "'data-theme')==='dark'",
                         "'qk-settings-dialog').close()"};
  std::size_t at = 0;
  // Each step is searched from where the previous one was found, so the steps must appear in this
  // order.
  for (const char* step : steps) {
    std::size_t found = script.find(step, at);
    ASSERT_NE(found, std::string::npos) << step;
    at = found;
  }
  // The script is an arrow function called at once, so its value is the object it returns.
  EXPECT_TRUE(script.starts_with("(()=>{"));
  EXPECT_TRUE(script.ends_with("})()"));
}

// A window launched for a smoke run, its trusted page shown.
class UISmokeRun : public WindowFixture {
 public:
  void SetUp() override {
    // Must be set before launch() hands the options to the window; the run writes smoke.json and
    // smoke.png beside this base path.
    launchOptions.uiSmokeOutput = dir / "smoke";
    launch();
    showPage();
  }
  // The run begins: the page is asked.
  void runDue() {
    // The run is scheduled a fixed delay after the trusted page is shown.
    platform.main.advance(kUISmokeDelaySeconds);
    ASSERT_EQ(webView().evaluations.size(), 1u);
  }
  quintark::testing::TempDir dir;
};

TEST_F(UISmokeRun, RunsThreeSecondsLaterAndWritesAnswersAndPicture) {
  // At 2.9 seconds nothing has been asked; 0.2 more reaches 3.1 and the script is evaluated once.
  platform.main.advance(2.9);
  EXPECT_TRUE(webView().evaluations.empty());
  platform.main.advance(0.2);
  ASSERT_EQ(webView().evaluations.size(), 1u);
  EXPECT_EQ(webView().evaluations[0].script, kUISmokeScript);

  webView().answerScript(allTrue());
  // The answers are written with their keys in sorted order.
  EXPECT_EQ(readFile(dir / "smoke.json"),
            "{\"account_button\":true,\"dark_theme\":true,\"library_path\":true,\"platform_detected\":true,"
            "\"settings_button\":true,\"settings_dialog\":true,\"update_controls_hidden\":true}");
  // The engine is stopped only after the snapshot is answered.
  EXPECT_EQ(engine->stops, 0);
  // The length is passed so the leading 0x89 byte and all ten bytes are kept and written back
  // exactly.
  webView().answerSnapshot(std::string("\x89PNG-bytes", 10));
  EXPECT_EQ(readFile(dir / "smoke.png"), std::string("\x89PNG-bytes", 10));
  EXPECT_EQ(engine->stops, 1);
  EXPECT_EQ(engine->waits, std::vector<double>{10.0});
  EXPECT_EQ(platform.exitStatuses, std::vector<int>{0});
}

// A script error leaves the answers empty, written as {}, but the snapshot is still taken and the
// exit status is 1.
TEST_F(UISmokeRun, AThrowingPageGivesTheEmptyObjectStillAPictureAndStatus1) {
  runDue();
  webView().answerScript(std::unexpected(platform::ScriptError{"WebKitJavascriptError", 699, "qkShowSettings"}));
  EXPECT_EQ(readFile(dir / "smoke.json"), "{}");
  webView().answerSnapshot(std::string("png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "smoke.png"));
  EXPECT_EQ(platform.exitStatuses, std::vector<int>{1});
}

// One false answer fails the run; with no snapshot no picture is written, yet the engine is
// stopped and the status is 1.
TEST_F(UISmokeRun, NoPictureStillStopsTheEngineAndEnds) {
  runDue();
  nlohmann::json oneFalse = allTrue();
  oneFalse["settings_dialog"] = false;
  webView().answerScript(oneFalse);
  webView().answerSnapshot(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "smoke.png"));
  EXPECT_NE(readFile(dir / "smoke.json").find("\"settings_dialog\":false"), std::string::npos);
  EXPECT_EQ(engine->stops, 1);
  EXPECT_EQ(platform.exitStatuses, std::vector<int>{1});
}

// With the window gone before the answer, no snapshot is requested and no answer file is written,
// but the run still exits with status 1.
TEST_F(UISmokeRun, EndsWithStatus1WhenTheWindowIsGoneBeforeTheAnswer) {
  runDue();
  delegate.reset();
  webView().answerScript(allTrue());
  EXPECT_EQ(platform.exitStatuses, std::vector<int>{1});
  EXPECT_TRUE(webView().snapshots.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "smoke.json"));
}

// The timer was queued by the window; once the window is gone it evaluates nothing and ends
// nothing.
TEST_F(UISmokeRun, AScheduledRunDoesNothingOnceTheWindowIsGone) {
  delegate.reset();
  platform.main.advance(5);
  EXPECT_TRUE(webView().evaluations.empty());
  EXPECT_TRUE(platform.exitStatuses.empty());
}

using NoSmokeRequest = WindowFixture;

// Without an output path no run is scheduled, even ten seconds after the page.
TEST_F(NoSmokeRequest, NoRunFollowsTheTrustedPage) {
  launch();
  showPage();
  platform.main.advance(10);
  EXPECT_TRUE(webView().evaluations.empty());
  EXPECT_TRUE(platform.exitStatuses.empty());
}

}  // namespace
}  // namespace quintark::window_test
