// Quitting asks the page, with a 4-second limit, whether a firmware operation runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "tests/shell/window/window_fixture.h"

namespace quintark::window_test {
namespace {

using platform::TerminateReply;
using nlohmann::json;

// The page answers through its own hook; a page that has not defined the hook yields true, which
// the tests below treat as a refusal to quit.
const std::string kQuery =
    "typeof window.QuintarkHasActiveFirmwareOperation==='function'"
    "?Boolean(window.QuintarkHasActiveFirmwareOperation()):true";
// Compared by value, so the title, the informative text and the single button must all match for a
// refusal to count.
const platform::Alert kRefusedAlert{
    "Quintark", "Дождитесь завершения операции с iPhone, прежде чем закрывать Quintark.", {"OK"}};

// Every test here starts with the trusted page shown, so a quit request is put to the page rather
// than granted at once as in QuitBeforePage.
class QuitApproval : public WindowFixture {
 protected:
  void SetUp() override {
    launch();
    showPage();
  }
  // A refusal gives exactly one deferred reply of false and ends the pending check, the
  // application keeps running, exactly one alert is shown and the engine is never asked to stop.
  void expectRefused() {
    EXPECT_EQ(platform.app.deferredReplies, std::vector<bool>{false});
    EXPECT_FALSE(platform.app.terminated);
    EXPECT_FALSE(delegate->quitApproved());
    EXPECT_FALSE(delegate->closeCheckPending());
    EXPECT_EQ(window().alerts, std::vector<platform::Alert>{kRefusedAlert});
    EXPECT_EQ(engine->stops, 0);
  }
  // An approval gives exactly one deferred reply of true, terminates the application, marks the
  // delegate as closing and shows no alert.
  void expectApproved() {
    EXPECT_EQ(platform.app.deferredReplies, std::vector<bool>{true});
    EXPECT_TRUE(platform.app.terminated);
    EXPECT_TRUE(delegate->quitApproved());
    EXPECT_TRUE(delegate->closing());
    EXPECT_TRUE(window().alerts.empty());
  }
};

// The first answer is later: the decision is deferred until the page replies, so no deferred reply
// exists yet and exactly one query has been evaluated.
TEST_F(QuitApproval, AsksThePageAndWaits) {
  platform.app.terminate();
  EXPECT_EQ(platform.app.terminateAnswers, std::vector<TerminateReply>{TerminateReply::later});
  EXPECT_TRUE(delegate->closeCheckPending());
  ASSERT_EQ(webView().evaluations.size(), 1u);
  EXPECT_EQ(webView().evaluations[0].script, kQuery);
  EXPECT_TRUE(platform.app.deferredReplies.empty());
}

TEST_F(QuitApproval, PageSaysNoOperationRuns) {
  platform.app.terminate();
  webView().answerScript(json(false));
  expectApproved();
  // Termination has shut everything down.
  EXPECT_EQ(webView().removedHandlers, (std::vector<std::string>{"chooseFirmware", "themeChanged", "installUpdate"}));
  // Shutdown stops the engine once and then waits for it with a 10-second limit.
  EXPECT_EQ(engine->stops, 1);
  EXPECT_EQ(engine->waits, std::vector<double>{10});
  // The timer that is still queued changes nothing.
  platform.main.advance(5);
  EXPECT_EQ(platform.app.deferredReplies.size(), 1u);
  EXPECT_TRUE(window().alerts.empty());
}

// Only a JSON false approves: true, null (how undefined arrives), the string "false", the number
// 0, an empty object and a script error all refuse.
TEST_F(QuitApproval, AnythingButFalseRefuses) {
  const platform::ScriptResult answers[] = {
      json(true),
      json(nullptr),  // undefined
      json("false"),
      json(0),
      json::object(),
      std::unexpected(platform::ScriptError{"WebKitJavascriptError", 699, "boom"}),
  };
  for (const platform::ScriptResult& answer : answers) {
    SCOPED_TRACE(answer ? answer->dump() : "error");
    // Recorded replies and alerts are cleared on each pass so that each answer is judged on its
    // own.
    platform.app.deferredReplies.clear();
    window().alerts.clear();
    platform.app.terminate();
    webView().answerScript(answer);
    expectRefused();
    platform.main.advance(5);  // the timer of this check stays silent
    EXPECT_EQ(platform.app.deferredReplies.size(), 1u);
    EXPECT_EQ(window().alerts.size(), 1u);
  }
}

TEST_F(QuitApproval, APageThatNeverAnswersIsRefusedAfterFourSeconds) {
  platform.app.terminate();
  // After 3.9 seconds the check is still pending; another 0.2 seconds reaches 4.1 and crosses the
  // limit.
  platform.main.advance(3.9);
  EXPECT_TRUE(platform.app.deferredReplies.empty());
  EXPECT_TRUE(delegate->closeCheckPending());
  platform.main.advance(0.2);
  expectRefused();

  // The refusal already sent stands: the late false adds no second reply.
  webView().answerScript(json(false));  // too late
  EXPECT_EQ(platform.app.deferredReplies, std::vector<bool>{false});
  EXPECT_FALSE(delegate->quitApproved());
  EXPECT_FALSE(platform.app.terminated);
}

// A request made one second into a check answers cancel and sends no second query; the first check
// alone decides.
TEST_F(QuitApproval, ASecondRequestWhileCheckingIsCancelledAndTheFirstCheckDecides) {
  platform.app.terminate();
  platform.main.advance(1);
  platform.app.terminate();
  EXPECT_EQ(platform.app.terminateAnswers, (std::vector<TerminateReply>{TerminateReply::later, TerminateReply::cancel}));
  EXPECT_EQ(webView().evaluations.size(), 1u);
  webView().answerScript(json(false));
  expectApproved();
}

TEST_F(QuitApproval, ARefusalThenANewRequestStartsANewCheck) {
  platform.app.terminate();
  webView().answerScript(json(true));
  expectRefused();

  platform.app.terminate();
  EXPECT_EQ(webView().evaluations.size(), 2u);
  EXPECT_TRUE(delegate->closeCheckPending());
  // The first check's timer fires during the second one and must not decide it.
  platform.main.advance(3.5);
  EXPECT_TRUE(delegate->closeCheckPending());
  webView().answerScript(json(false));
  EXPECT_EQ(platform.app.deferredReplies, (std::vector<bool>{false, true}));
  EXPECT_TRUE(platform.app.terminated);
}

TEST_F(QuitApproval, ClosingTheWindowFollowsTheSamePath) {
  EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed());
  // Closing the last window is held (false) and turned into one terminate request; once quitting
  // is approved the same close goes through.
  EXPECT_FALSE(window().userClose());
  EXPECT_EQ(platform.app.terminateRequests, 1);
  EXPECT_TRUE(delegate->closeCheckPending());
  webView().answerScript(json(false));
  EXPECT_TRUE(platform.app.terminated);
  EXPECT_TRUE(window().userClose());
}

// Once approved, both termination and window close return at once without a new query to the page.
TEST_F(QuitApproval, AfterApprovalEveryRequestProceedsAtOnce) {
  platform.app.terminate();
  webView().answerScript(json(false));
  EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::now);
  EXPECT_TRUE(delegate->windowShouldClose());
  EXPECT_EQ(webView().evaluations.size(), 1u);
}

TEST_F(QuitApproval, AnEngineThatIsNoLongerRunningLetsTheApplicationQuitAtOnce) {
  // The engine's exit is reported on another thread, so the main thread must run before the window
  // sees it.
  engine->reportExit();
  platform.main.runUntilIdle();
  platform.app.terminate();
  EXPECT_EQ(platform.app.terminateAnswers, std::vector<TerminateReply>{TerminateReply::now});
  EXPECT_TRUE(platform.app.terminated);
  EXPECT_TRUE(webView().evaluations.empty());
}

TEST_F(QuitApproval, AQuitRequestEndsEveryOpenPanelAsCancelledAndThenAsksThePage) {
  const platform::FrameInfo mainRoot{true, kOrigin};
  ASSERT_TRUE(webView().postMessage("chooseFirmware", json::object(), mainRoot));
  // The outer optional records that the page's callback ran; an empty inner optional means the
  // choice was cancelled.
  std::optional<std::optional<std::vector<std::filesystem::path>>> fileInput;
  webView().uiDelegate()->runOpenPanel({true}, mainRoot, [&](auto chosen) { fileInput = std::move(chosen); });
  auto download = webView().downloadFromAction(
      {kOrigin + "api/export/app.ipa", platform::NavigationType::linkActivated, mainRoot, true}, platform.main);
  download->requestDestination("app.ipa");
  ASSERT_EQ(window().unansweredOpenPanels(), 2u);
  ASSERT_EQ(window().unansweredSavePanels(), 1u);

  // Both open panels and the save panel are answered as cancelled before the page is queried.
  platform.app.terminate();
  EXPECT_EQ(window().unansweredOpenPanels(), 0u);
  EXPECT_EQ(window().unansweredSavePanels(), 0u);
  ASSERT_TRUE(fileInput);
  EXPECT_FALSE(*fileInput);  // the page sees a cancelled file choice
  EXPECT_TRUE(download->destinationDecided);
  EXPECT_FALSE(download->destination);
  // The normal check follows; the firmware panel wrote nothing into the page.
  EXPECT_TRUE(delegate->closeCheckPending());
  ASSERT_EQ(webView().evaluations.size(), 1u);
  EXPECT_EQ(webView().evaluations[0].script, kQuery);

  // The page refuses: its alert is the only one (the cancelled export shows none).
  platform.main.runUntilIdle();
  EXPECT_TRUE(download->ended);
  webView().answerScript(json(true));
  expectRefused();
  EXPECT_TRUE(delegate->downloads().empty());
}

TEST_F(QuitApproval, ADelegateGoneBeforeTheAnswerDecidesNothing) {
  platform.app.terminate();
  // The delegate is released while its check is pending; neither the late answer nor the timer may
  // produce a reply.
  delegate.reset();
  webView().answerScript(json(false));
  platform.main.advance(5);
  EXPECT_TRUE(platform.app.deferredReplies.empty());
}

using QuitBeforePage = WindowFixture;

TEST_F(QuitBeforePage, QuitsAtOnceWithoutAskingThePage) {
  launch();
  connect();
  // The bootstrap URL differs from the origin, so the page is not the trusted one and quitting
  // does not consult it.
  webView().finishNavigation(kBootstrap);  // not the trusted document
  platform.app.terminate();
  EXPECT_EQ(platform.app.terminateAnswers, std::vector<TerminateReply>{TerminateReply::now});
  EXPECT_TRUE(platform.app.terminated);
  EXPECT_TRUE(webView().evaluations.empty());
  EXPECT_EQ(engine->stops, 1);
  EXPECT_EQ(engine->waits, std::vector<double>{10});
}

TEST_F(QuitBeforePage, ShutdownIgnoresAnEngineThatDoesNotStop) {
  // The engine ignores stop, so the single 10-second wait reports it still running, yet the
  // application still terminates.
  engine->exitsOnStop = false;
  launch();
  platform.app.terminate();
  EXPECT_TRUE(platform.app.terminated);
  EXPECT_EQ(engine->waits, std::vector<double>{10});
}

}  // namespace
}  // namespace quintark::window_test
