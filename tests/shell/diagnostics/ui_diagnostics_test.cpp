// The post-update ready file and the UI smoke run, against the fake platform.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "shell/common/launch_state.h"
#include "shell/platform/fake/fake_platform.h"
#include "shell/diagnostics/post_update.h"
#include "shell/diagnostics/ui_smoke.h"
#include "tests/support/subprocess.h"

namespace quintark {
namespace {

using platform::fake::FakePlatform;
using platform::fake::FakeWebView;

// Reads the file as raw bytes, so the PNG data compares exactly.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// start succeeds without ever calling either callback; isRunning stays true until the first stop,
// and each waitForStop records its limit and reports success.
class RecordingEngine final : public Engine {
 public:
  std::expected<void, EngineStartError> start(EngineReady, EngineExited) override { return {}; }
  void stop() override { ++stops; }
  bool waitForStop(double seconds) override {
    waits.push_back(seconds);
    return true;
  }
  bool hasProcess() const override { return true; }
  bool isRunning() const override { return stops == 0; }
  int stops = 0;
  std::vector<double> waits;
};

// postUpdateReady and nativeUISmokeOutput are process-wide, so TearDown clears them to keep one
// test's request from reaching the next.
class LaunchGlobals : public ::testing::Test {
 public:
  void TearDown() override {
    postUpdateReady.reset();
    nativeUISmokeOutput.reset();
  }
  testing::TempDir dir;
  FakePlatform platform;
};

using PostUpdate = LaunchGlobals;

TEST_F(PostUpdate, WritesTheBundleVersionOnceAndPrivately) {
  platform.infoPlist["CFBundleShortVersionString"] = "1.4.0";
  postUpdateReady = dir / "ready.json";
  confirmPostUpdate(platform);
  EXPECT_EQ(readFile(dir / "ready.json"), "{\"version\":\"1.4.0\"}");
  // The request is consumed by the first confirmation.
  EXPECT_FALSE(postUpdateReady);

  std::filesystem::remove(dir / "ready.json");
  confirmPostUpdate(platform);  // a reload of the trusted page
  EXPECT_FALSE(std::filesystem::exists(dir / "ready.json"));
  // atomicWrites still holds one entry, so the second call attempted no write at all.
  EXPECT_EQ(platform.atomicWrites.size(), 1u);
}

TEST_F(PostUpdate, AMissingOrNonTextVersionIsWrittenAsEmptyText) {
  // The null value leaves the key out entirely; 140 puts a number where text is expected.
  for (nlohmann::json version : {nlohmann::json(), nlohmann::json(140)}) {
    platform.infoPlist.clear();
    if (!version.is_null()) platform.infoPlist["CFBundleShortVersionString"] = version;
    postUpdateReady = dir / "ready.json";
    confirmPostUpdate(platform);
    EXPECT_EQ(readFile(dir / "ready.json"), "{\"version\":\"\"}");
  }
}

TEST_F(PostUpdate, AFailedWriteIsSilentAndNotRetried) {
  platform.failAtomicWrites = true;
  postUpdateReady = dir / "ready.json";
  confirmPostUpdate(platform);
  // Even a failed write clears the request, which is why the later call with writes working adds
  // no second attempt.
  EXPECT_FALSE(postUpdateReady);
  platform.failAtomicWrites = false;
  confirmPostUpdate(platform);
  EXPECT_EQ(platform.atomicWrites.size(), 1u);
}

// The seven keys the judgement requires, all true.
nlohmann::json allTrue() {
  return {{"settings_button", true}, {"account_button", true},   {"update_controls_hidden", true},
          {"settings_dialog", true}, {"platform_detected", true}, {"library_path", true},
          {"dark_theme", true}};
}

// answers counts the keys kept: a wrong value or a wrong key count still keeps every key, but a
// non-boolean value, a non-object or a thrown script keeps none.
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

// Each search starts at the previous match, so the steps must appear in this order; at is not
// moved past the match.
TEST(UISmokeScript, AsksEverythingInOrderAndReturnsSevenAnswers) {
  std::string script = kUISmokeScript;
  const char* steps[] = {"'qk-settings-button'", "'qk-account-button'", "qkShowSettings()",
                         "'qk-update-download'", "'qk-settings-dialog').open", "os==='macos'",
                         "'qk-library-path'", "applyTheme('dark')", "'data-theme')==='dark'",
                         "'qk-settings-dialog').close()"};
  std::size_t at = 0;
  for (const char* step : steps) {
    std::size_t found = script.find(step, at);
    ASSERT_NE(found, std::string::npos) << step;
    at = found;
  }
  // The script is an arrow function that is called immediately.
  EXPECT_TRUE(script.starts_with("(()=>{"));
  EXPECT_TRUE(script.ends_with("})()"));
}

class UISmokeRun : public LaunchGlobals {
 public:
  // nativeUISmokeOutput is a base path to which .json and .png are added; tests reset owner to end
  // the window's lifetime before the run reaches it.
  void SetUp() override {
    nativeUISmokeOutput = dir / "smoke";
    webView = std::make_shared<FakeWebView>(platform::WebViewConfiguration{}, platform::Rect{}, 0);
    owner = std::make_shared<int>(0);
    context = {&platform, owner, webView, engine};
  }
  std::shared_ptr<FakeWebView> webView;
  // Initialised in-class, so it already exists when SetUp copies it into the context.
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::shared_ptr<int> owner;
  UISmokeContext context;
};

// Nothing is evaluated at 2.9 seconds and exactly one evaluation happens by 3.1, so the delay is
// three seconds.
TEST_F(UISmokeRun, RunsThreeSecondsLaterAndWritesAnswersAndPicture) {
  scheduleUISmoke(context);
  platform.main.advance(2.9);
  EXPECT_TRUE(webView->evaluations.empty());
  platform.main.advance(0.2);
  ASSERT_EQ(webView->evaluations.size(), 1u);
  EXPECT_EQ(webView->evaluations[0].script, kUISmokeScript);

  webView->answerScript(allTrue());
  // The answers are written compactly with keys sorted, no trailing newline.
  EXPECT_EQ(readFile(dir / "smoke.json"),
            "{\"account_button\":true,\"dark_theme\":true,\"library_path\":true,\"platform_detected\":true,"
            "\"settings_button\":true,\"settings_dialog\":true,\"update_controls_hidden\":true}");
  // The engine is stopped only after the picture arrives, with a ten-second wait, and the run
  // exits 0.
  EXPECT_EQ(engine->stops, 0);
  webView->answerSnapshot(std::string("\x89PNG-bytes", 10));
  EXPECT_EQ(readFile(dir / "smoke.png"), std::string("\x89PNG-bytes", 10));
  EXPECT_EQ(engine->stops, 1);
  EXPECT_EQ(engine->waits, std::vector<double>{10.0});
  EXPECT_EQ(platform.exitStatuses, std::vector<int>{0});
}

// runUISmoke starts at once, without the delay; a thrown script still yields a picture but writes
// {} and exits 1.
TEST_F(UISmokeRun, AThrowingPageGivesTheEmptyObjectStillAPictureAndStatus1) {
  runUISmoke(context);
  webView->answerScript(std::unexpected(platform::ScriptError{"WebKitJavascriptError", 699, "qkShowSettings"}));
  EXPECT_EQ(readFile(dir / "smoke.json"), "{}");
  webView->answerSnapshot(std::string("png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "smoke.png"));
  EXPECT_EQ(platform.exitStatuses, std::vector<int>{1});
}

// A missing picture writes no file, yet the engine is stopped; one false answer makes the status
// 1.
TEST_F(UISmokeRun, NoPictureStillStopsTheEngineAndEnds) {
  runUISmoke(context);
  nlohmann::json oneFalse = allTrue();
  oneFalse["settings_dialog"] = false;
  webView->answerScript(oneFalse);
  webView->answerSnapshot(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "smoke.png"));
  EXPECT_NE(readFile(dir / "smoke.json").find("\"settings_dialog\":false"), std::string::npos);
  EXPECT_EQ(engine->stops, 1);
  EXPECT_EQ(platform.exitStatuses, std::vector<int>{1});
}

// With the window gone before the answer, no snapshot is requested and the run exits 1.
TEST_F(UISmokeRun, EndsWithStatus1WhenTheWindowIsGoneBeforeTheAnswer) {
  runUISmoke(context);
  owner.reset();
  webView->answerScript(allTrue());
  EXPECT_EQ(platform.exitStatuses, std::vector<int>{1});
  EXPECT_TRUE(webView->snapshots.empty());
}

// Five seconds passes the three-second delay, yet nothing is evaluated and no exit is requested.
TEST_F(UISmokeRun, AScheduledRunDoesNothingOnceTheWindowIsGone) {
  scheduleUISmoke(context);
  owner.reset();
  platform.main.advance(5);
  EXPECT_TRUE(webView->evaluations.empty());
  EXPECT_TRUE(platform.exitStatuses.empty());
}

TEST_F(UISmokeRun, DoesNothingWithoutASmokeRequest) {
  nativeUISmokeOutput.reset();
  runUISmoke(context);
  EXPECT_TRUE(webView->evaluations.empty());
}

}  // namespace
}  // namespace quintark
