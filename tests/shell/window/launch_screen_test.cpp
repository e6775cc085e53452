// Launch sequence, launch screen states, engine outcomes and retry.
#include <gtest/gtest.h>

#include <thread>

#include "shell/window/appearance.h"
#include "shell/window/main_menu.h"
#include "shell/window/window_mode.h"
#include "tests/shell/window/window_fixture.h"

namespace quintark::window_test {
namespace {

using platform::MenuAction;
using platform::MenuItem;

// The launch label's two texts, compared verbatim: the opening text and the final error text.
const std::string kOpening = "Открываем Quintark…";
const std::string kError = "Не удалось открыть Quintark.\nЗакройте приложение и попробуйте ещё раз.";

using Launch = WindowFixture;

// Launch makes the app a regular, activated application, and creates one centered window at the
// front with its web view, label and retry button. It starts the engine but loads nothing until an
// address is reported.
TEST_F(Launch, BuildsTheWindowMenuAndWebViewThenStartsTheEngine) {
  launch();
  EXPECT_TRUE(platform.app.regularActivationPolicy);
  EXPECT_EQ(platform.app.activations, 1);
  ASSERT_EQ(platform.windows.size(), 1u);
  EXPECT_EQ(window().setup.title, "Quintark");
  EXPECT_EQ(window().setup.contentSize, (platform::Size{1220, 820}));
  EXPECT_EQ(window().setup.minimumSize, (platform::Size{860, 620}));
  EXPECT_TRUE(window().centered);
  EXPECT_EQ(window().broughtToFront, 1);
  // Web view below the label, the label below the button.
  EXPECT_EQ(window().viewOrder, (std::vector<std::string>{"webView", "label", "button"}));

  const platform::WebViewConfiguration& configuration = webView().configuration;
  // The web view uses non-persistent storage and lets no script open windows. Its three message
  // handlers go to the delegate, and it has one user script, run at document start in the main
  // frame only.
  EXPECT_TRUE(configuration.nonPersistentDataStore);
  EXPECT_FALSE(configuration.scriptsCanOpenWindowsAutomatically);
  EXPECT_EQ(configuration.messageHandlerNames,
            (std::vector<std::string>{"chooseFirmware", "themeChanged", "installUpdate"}));
  EXPECT_EQ(configuration.messageHandler.lock(), delegate);
  ASSERT_EQ(configuration.userScripts.size(), 1u);
  EXPECT_TRUE(configuration.userScripts[0].atDocumentStart);
  EXPECT_TRUE(configuration.userScripts[0].mainFrameOnly);
  // The web view fills the 1220×820 content area and resizes with it.
  EXPECT_EQ(webView().frame, (platform::Rect{0, 0, 1220, 820}));
  EXPECT_EQ(webView().resizing, platform::flexibleWidth | platform::flexibleHeight);
  EXPECT_EQ(webView().navigationDelegate(), delegate);
  EXPECT_EQ(webView().uiDelegate(), delegate);

  // The opening state.
  EXPECT_TRUE(webView().isHidden());
  EXPECT_FALSE(status().isHidden());
  EXPECT_EQ(status().text(), kOpening);
  EXPECT_EQ(status().setup.systemFontSize, 16);
  EXPECT_TRUE(status().setup.centered);
  // Both controls are centered across the 1220-point width: the label at 40 + 1140 + 40, the
  // button at 520 + 180 + 520.
  EXPECT_EQ(status().setup.frame, (platform::Rect{40, 380, 1140, 60}));
  EXPECT_TRUE(retryButton().isHidden());
  EXPECT_EQ(retryButton().setup.title, "Открыть снова");
  EXPECT_EQ(retryButton().setup.frame, (platform::Rect{520, 340, 180, 32}));

  EXPECT_EQ(engine->starts, 1);
  EXPECT_TRUE(webView().loads.empty());
}

// runWindowMode runs on a bare platform and returns 0 after its loop. The launch ran inside that
// loop, and afterwards the platform no longer yields the delegate, because it holds it only
// weakly.
TEST(WindowMode, MakesTheDelegateTheApplicationsAndRunsTheLoop) {
  FakePlatform platform;
  auto engine = std::make_shared<FakeEngine>();
  EXPECT_EQ(runWindowMode(platform, engine), 0);
  EXPECT_EQ(platform.windows.size(), 1u);  // the launch sequence ran inside the loop
  EXPECT_EQ(engine->starts, 1);
  EXPECT_FALSE(platform.app.delegate()) << "the platform holds the delegate only weakly";
}

TEST(MainMenu, HoldsExactlyTheTabledItems) {
  const MenuItem separator{"", MenuAction::separator, ""};
  platform::MainMenu expected{
      {"Quintark",
       {{"О программе Quintark", MenuAction::about, ""},
        {"Настройки…", MenuAction::openSettings, ","},
        {"Личный кабинет", MenuAction::openAccount, ""},
        separator,
        {"Скрыть Quintark", MenuAction::hide, "h"},
        separator,
        {"Завершить Quintark", MenuAction::terminate, "q"}}},
      {"Правка",
       {{"Отменить", MenuAction::undo, "z"},
        separator,
        {"Вырезать", MenuAction::cut, "x"},
        {"Копировать", MenuAction::copy, "c"},
        {"Вставить", MenuAction::paste, "v"},
        {"Выбрать всё", MenuAction::selectAll, "a"}}},
  };
  // The whole table is compared at once, so adding, removing or reordering any item, separator or
  // shortcut fails this test.
  EXPECT_EQ(mainMenu(), expected);
}

TEST_F(Launch, InstallsTheMainMenu) {
  launch();
  EXPECT_EQ(platform.app.mainMenu, mainMenu());
}

// Only the exact string "dark" gives the dark script. Case variants, padded text, an empty string,
// nullopt and text in the shape of script code all give exactly the light script, so the argument
// never appears in the output.
TEST(AppearanceScript, StoresDarkOnlyForExactlyDark) {
  const std::string light = "try{localStorage.setItem('quintark-theme','light')}catch(e){}";
  const std::string dark = "try{localStorage.setItem('quintark-theme','dark')}catch(e){}";
  EXPECT_EQ(appearanceScript(std::nullopt), light);
  EXPECT_EQ(appearanceScript("dark"), dark);
  for (const char* other : {"Dark", "DARK", "light", "", " dark", "dark ", "');alert(1);//"})
    EXPECT_EQ(appearanceScript(std::string(other)), light) << other;
}

TEST_F(Launch, SeedsTheThemeFromTheUserDefault) {
  // The theme comes from the user default stored under this key.
  platform.defaults.values["QuintarkAppearance"] = "dark";
  launch();
  EXPECT_EQ(webView().configuration.userScripts[0].source, appearanceScript("dark"));
}

TEST_F(Launch, ANonStringUserDefaultGivesLight) {
  // A value that is not a string is treated like a missing one.
  platform.defaults.values["QuintarkAppearance"] = nlohmann::json::array({"dark"});
  launch();
  EXPECT_EQ(webView().configuration.userScripts[0].source, appearanceScript(std::nullopt));
}

// reportReady only queues the report, so nothing happens until the main queue runs. Then exactly
// one load of kBootstrap is issued with a 60-second timeout, and the launch screen stays until the
// page is shown.
TEST_F(Launch, TheAddressLoadsTheBootstrapURLAndLeavesTheLaunchScreen) {
  launch();
  engine->reportReady(testSession());
  EXPECT_TRUE(webView().loads.empty()) << "the report must first move to the main thread";
  platform.main.runUntilIdle();
  ASSERT_EQ(webView().loads.size(), 1u);
  EXPECT_EQ(webView().loads[0].url, kBootstrap);
  EXPECT_EQ(webView().loads[0].timeoutSeconds, 60);
  EXPECT_EQ(delegate->session()->origin().text(), kOrigin);
  EXPECT_TRUE(webView().isHidden());
  EXPECT_EQ(status().text(), kOpening);
}

// A report made on another thread changes nothing until the main queue runs it.
TEST_F(Launch, EngineReportsFromAnotherThreadAreHandledOnTheMainThread) {
  launch();
  std::thread reporter([this] { engine->reportReady(testSession()); });
  reporter.join();
  EXPECT_FALSE(delegate->session());
  platform.main.runUntilIdle();
  EXPECT_TRUE(delegate->session());
}

// runUntilIdle returns 2 because both queued reports still run, but with the delegate gone they
// load nothing.
TEST_F(Launch, AReportAfterTheDelegateIsGoneDoesNothing) {
  launch();
  std::weak_ptr<WindowDelegate> weak = delegate;
  engine->reportReady(testSession());
  engine->reportExit();
  delegate.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(platform.main.runUntilIdle(), 2u);
  EXPECT_TRUE(webView().loads.empty());
}

// Before the first page load every failure is final: error text, no retry, engine stopped.
class FailureBeforeFirstPage : public WindowFixture {
 protected:
  // The final error state: the error text, the web view hidden, no retry button, the engine
  // stopped at least once and no page loaded.
  void expectFinalError() {
    platform.main.runUntilIdle();
    EXPECT_EQ(status().text(), kError);
    EXPECT_FALSE(status().isHidden());
    EXPECT_TRUE(webView().isHidden());
    EXPECT_TRUE(retryButton().isHidden());
    EXPECT_GE(engine->stops, 1);
    EXPECT_FALSE(delegate->loaded());
  }
};

TEST_F(FailureBeforeFirstPage, EngineStartRefused) {
  engine->startError = WindowError::invalidEngine;
  launch();
  expectFinalError();
}

TEST_F(FailureBeforeFirstPage, AddressUnavailable) {
  launch();
  engine->reportReady(std::unexpected(WindowError::unavailable));
  expectFinalError();
}

TEST_F(FailureBeforeFirstPage, SessionRefused) {
  launch();
  engine->reportReady(std::unexpected(WindowError::invalidSession));
  expectFinalError();
}

TEST_F(FailureBeforeFirstPage, EngineExited) {
  launch();
  engine->reportExit();
  expectFinalError();
}

TEST_F(FailureBeforeFirstPage, PageLoadFailed) {
  launch();
  connect();
  webView().navigationDelegate()->didFailProvisionalNavigation({"g-io-error-quark", 39});
  expectFinalError();
}

// The engine answers the unlock with an HTTP error: no load fails
// provisionally and none finishes on the trusted document, yet the launch ends.
TEST_F(FailureBeforeFirstPage, TheEngineRefusesTheUnlock) {
  launch();
  connect();
  // A 403 answer to the bootstrap load is cancelled and ends the launch, even though no load
  // failed and none finished.
  const platform::NavigationResponse refused{kBootstrap, true, std::nullopt, true, 403, true};
  EXPECT_EQ(delegate->decidePolicyForNavigationResponse(refused), platform::NavigationPolicy::cancel);
  expectFinalError();
  // WebKit then reports the load our answer stopped.
  webView().navigationDelegate()->didFailProvisionalNavigation({"WebKitPolicyError", 102, true});
  expectFinalError();
}

// A load that commits and then never ends: the page request's limit still
// ends the launch, counted from the load.
TEST_F(FailureBeforeFirstPage, APageThatNeverFinishesLoading) {
  // The engine connects at t=30. At 59.5 s after the load the screen is still opening, and at 60.5
  // s it is the final error. A limit counted from launch would already have ended at t=60.
  launch();
  platform.main.advance(30);
  connect();
  platform.main.advance(59.5);
  EXPECT_EQ(status().text(), kOpening);
  EXPECT_EQ(engine->stops, 0);
  platform.main.advance(1);
  expectFinalError();
}

// A page shown within the limit stays shown even after 120 s, so the limit no longer applies once
// the page is shown.
TEST_F(Launch, APageShownWithinTheLimitStays) {
  launch();
  showPage();
  platform.main.advance(120);
  EXPECT_TRUE(delegate->loaded());
  EXPECT_FALSE(webView().isHidden());
  EXPECT_TRUE(status().isHidden());
}

// After the page was shown, the root document failing with an HTTP error is
// the error screen with its retry; the retry's load has a limit of its own.
TEST_F(Launch, AFailingRootDocumentOffersARetryWhoseLoadHasItsOwnLimit) {
  // The page is shown at t≈0, and at t=10 the root answers 500, giving the error with retry while
  // the engine keeps running. The retry loads at t=10. At t=65 the first load's 60 s have passed,
  // but the screen stays opening because that load was shown in time. At t=75 the retry's limit,
  // due at t=70, has expired, giving the error with retry again.
  launch();
  showPage();
  platform.main.advance(10);
  const platform::NavigationResponse failing{kOrigin, true, std::nullopt, true, 500, true};
  EXPECT_EQ(delegate->decidePolicyForNavigationResponse(failing), platform::NavigationPolicy::cancel);
  EXPECT_EQ(status().text(), kError);
  EXPECT_FALSE(retryButton().isHidden());
  EXPECT_EQ(engine->stops, 0);

  delegate->retryInterface();
  EXPECT_EQ(status().text(), kOpening);
  ASSERT_EQ(webView().loads.size(), 2u);
  // The first load's limit passes: it was shown in time.
  platform.main.advance(55);
  EXPECT_EQ(status().text(), kOpening);
  platform.main.advance(10);
  EXPECT_EQ(status().text(), kError);
  EXPECT_FALSE(retryButton().isHidden());
  EXPECT_EQ(engine->stops, 0);
}

// The page is shown at its first paint: the launch screen stays until there
// is something to see.
TEST_F(Launch, TheLaunchScreenStaysUntilThePageHasDrawn) {
  // With paints held, a finished navigation does not show the page; the page appears at the first
  // paint.
  launch();
  connect();
  webView().holdPaints = true;
  webView().finishNavigation(kOrigin);
  platform.main.runUntilIdle();
  EXPECT_FALSE(delegate->loaded());
  EXPECT_TRUE(webView().isHidden());
  EXPECT_FALSE(status().isHidden());
  EXPECT_EQ(status().text(), kOpening);
  webView().paint();
  EXPECT_TRUE(delegate->loaded());
  EXPECT_FALSE(webView().isHidden());
  EXPECT_TRUE(status().isHidden());
}

// With no paint at all, the page is still hidden 1.9 s after the navigation finished and shown by
// 2.1 s.
TEST_F(Launch, APageThatNeverDrawsIsShownAfterAWhile) {
  launch();
  connect();
  webView().holdPaints = true;
  webView().finishNavigation(kOrigin);
  platform.main.advance(1.9);
  EXPECT_FALSE(delegate->loaded());
  platform.main.advance(0.2);
  EXPECT_TRUE(delegate->loaded());
  EXPECT_FALSE(webView().isHidden());
}

// A failure between the load's end and its first paint: the paint that comes
// later does not cover the error screen.
TEST_F(Launch, AFailureBeforeTheFirstPaintKeepsTheErrorScreen) {
  // The web process ends after the load finished but before any paint. Neither the later paint nor
  // the 3 s that pass, beyond the paint fallback, covers the error screen.
  launch();
  connect();
  webView().holdPaints = true;
  webView().finishNavigation(kOrigin);
  webView().navigationDelegate()->webContentProcessDidTerminate();
  webView().paint();
  platform.main.advance(3);
  EXPECT_FALSE(delegate->loaded());
  EXPECT_TRUE(webView().isHidden());
  EXPECT_EQ(status().text(), kError);
}

// Only a finished navigation on the session origin's root, with or without a fragment, shows the
// page. A finish before the session, on the bootstrap URL, on a sub-path, on another port or with
// no URL leaves the page hidden.
TEST_F(Launch, OnlyTheTrustedRootDocumentShowsThePage) {
  launch();
  webView().finishNavigation(kOrigin);
  EXPECT_TRUE(webView().isHidden()) << "no session yet";
  connect();
  for (const std::string& url : {kBootstrap, kOrigin + "library", std::string("http://127.0.0.1:54322/")}) {
    webView().finishNavigation(url);
    EXPECT_TRUE(webView().isHidden()) << url;
    EXPECT_FALSE(delegate->everLoaded()) << url;
  }
  webView().finishNavigation(std::nullopt);
  EXPECT_FALSE(delegate->everLoaded());

  webView().finishNavigation(kOrigin + "#apps");
  EXPECT_FALSE(webView().isHidden());
  EXPECT_TRUE(status().isHidden());
  EXPECT_TRUE(retryButton().isHidden());
  EXPECT_TRUE(delegate->loaded());
  EXPECT_TRUE(delegate->everLoaded());
}

// After the page has loaded, an ended web content process gives the error with retry and leaves
// the engine running. The retry reloads the bootstrap URL with a 60-second timeout.
TEST_F(Launch, AfterThePageLoadedAnEndedWebProcessOffersARetry) {
  launch();
  showPage();
  webView().navigationDelegate()->webContentProcessDidTerminate();
  EXPECT_EQ(status().text(), kError);
  EXPECT_FALSE(retryButton().isHidden());
  EXPECT_EQ(engine->stops, 0);

  retryButton().press();
  EXPECT_TRUE(retryButton().isHidden());
  EXPECT_EQ(status().text(), kOpening);
  EXPECT_FALSE(status().isHidden());
  EXPECT_TRUE(webView().isHidden());
  ASSERT_EQ(webView().loads.size(), 2u);
  EXPECT_EQ(webView().loads[1].url, kBootstrap);
  EXPECT_EQ(webView().loads[1].timeoutSeconds, 60);
  EXPECT_EQ(engine->stops, 0);

  // A failure from the error state and a success from the opening state.
  webView().finishNavigation(kOrigin);
  EXPECT_FALSE(webView().isHidden());
  EXPECT_TRUE(status().isHidden());
}

// An engine exit after the page loaded shows the error without retry, and the engine's stop count
// stays 0. everLoaded stays true while loaded turns false.
TEST_F(Launch, AnEngineExitAfterThePageLoadedShowsTheErrorWithoutRetry) {
  launch();
  showPage();
  engine->reportExit();
  platform.main.runUntilIdle();
  EXPECT_EQ(status().text(), kError);
  EXPECT_TRUE(webView().isHidden());
  EXPECT_TRUE(retryButton().isHidden());
  EXPECT_EQ(engine->stops, 0);
  EXPECT_TRUE(delegate->everLoaded());
  EXPECT_FALSE(delegate->loaded());
}

// The retry does nothing while the engine is not running: the button stays and no second load is
// issued.
TEST_F(Launch, RetryDoesNothingWhileTheEngineIsNotRunning) {
  launch();
  showPage();
  webView().navigationDelegate()->webContentProcessDidTerminate();
  engine->running = false;
  retryButton().press();
  EXPECT_FALSE(retryButton().isHidden());
  EXPECT_EQ(status().text(), kError);
  EXPECT_EQ(webView().loads.size(), 1u);
}

// Even with the engine marked as running, a retry without a session loads nothing.
TEST_F(Launch, RetryDoesNothingWithoutASession) {
  launch();
  engine->process = true;
  engine->running = true;
  delegate->retryInterface();
  EXPECT_TRUE(webView().loads.empty());
  EXPECT_TRUE(retryButton().isHidden());
}

// With no page yet, termination completes at once, and the address still queued afterwards is
// dropped without a load or a session.
TEST_F(Launch, AnAddressArrivingAfterTerminationBeganIsIgnored) {
  launch();
  engine->reportReady(testSession());  // queued for the main thread
  platform.app.terminate();            // no page yet: terminates at once
  ASSERT_TRUE(platform.app.terminated);
  EXPECT_TRUE(delegate->closing());
  platform.main.runUntilIdle();
  EXPECT_TRUE(webView().loads.empty());
  EXPECT_FALSE(delegate->session());
}

// Once termination has begun, a retry loads nothing, a late finish does not show the page, and the
// engine exit leaves the label visible.
TEST_F(Launch, NothingOnTheLaunchScreenChangesWhileClosing) {
  launch();
  showPage();
  webView().navigationDelegate()->webContentProcessDidTerminate();
  ASSERT_FALSE(retryButton().isHidden());
  delegate->applicationWillTerminate();
  engine->running = true;  // still shutting down
  retryButton().press();
  EXPECT_EQ(webView().loads.size(), 1u);
  EXPECT_EQ(status().text(), kError);

  webView().finishNavigation(kOrigin);  // a load that was under way still finishes
  engine->reportExit();
  platform.main.runUntilIdle();
  EXPECT_TRUE(webView().isHidden());
  EXPECT_FALSE(status().isHidden());
  EXPECT_FALSE(delegate->loaded());
}

// Menu commands call the page's functions even before any session or page exists, and no
// completion is attached to them.
TEST_F(Launch, MenuCommandsCallThePageWhateverItShows) {
  launch();
  delegate->openSettings();
  delegate->openAccount();
  ASSERT_EQ(webView().evaluations.size(), 2u);
  EXPECT_EQ(webView().evaluations[0].script, "qkShowSettings()");
  EXPECT_EQ(webView().evaluations[1].script, "qkAccount()");
  EXPECT_FALSE(webView().evaluations[0].completion);
  EXPECT_EQ(webView().unansweredScripts(), 0u);
}

// The version is the one the build was configured with (QUINTARK_SHORT_VERSION,
// handed to this test by the build as it is to the product).
TEST_F(Launch, AboutNamesTheConfiguredVersion) {
  launch();
  delegate->about();
  ASSERT_EQ(window().alerts.size(), 1u);
  // The version text is spliced in at compile time from QUINTARK_SHORT_VERSION.
  EXPECT_EQ(window().alerts[0], (platform::Alert{"Quintark",
                                                 "Приложения и восстановление iPhone\nВерсия " QUINTARK_SHORT_VERSION,
                                                 {"Закрыть"}}));
}

// ---- What follows the trusted page in the post-update and smoke modes ----------

class AfterTrustedLoad : public WindowFixture {
 protected:
  quintark::testing::TempDir dir;
};

// The ready file is written once, through the platform's atomic write. The bootstrap finish does
// not write it, and a reload of the trusted document does not write it again.
TEST_F(AfterTrustedLoad, WritesTheReadyFileOnceAndOnlyForTheTrustedDocument) {
  platform.infoPlist["CFBundleShortVersionString"] = "1.3.4";
  launchOptions.postUpdateReady = std::filesystem::path(dir / "ready.json");
  launch();
  connect();
  webView().finishNavigation(kBootstrap);
  EXPECT_TRUE(platform.atomicWrites.empty());
  webView().finishNavigation(kOrigin);
  webView().finishNavigation(kOrigin);  // a reload
  EXPECT_EQ(platform.atomicWrites, std::vector<std::filesystem::path>{std::filesystem::path(dir / "ready.json")});
}

// A load that is not the trusted root schedules no smoke run. A trusted load schedules one 3 s
// later, so nothing is evaluated at 2.9 s and one script is evaluated by 3.1 s.
TEST_F(AfterTrustedLoad, SchedulesTheSmokeRunThreeSecondsAfterEachTrustedLoad) {
  launchOptions.uiSmokeOutput = std::filesystem::path(dir / "smoke");
  launch();
  connect();
  webView().finishNavigation(kOrigin + "library");
  platform.main.advance(10);
  EXPECT_TRUE(webView().evaluations.empty());

  webView().finishNavigation(kOrigin);
  platform.main.advance(2.9);
  EXPECT_TRUE(webView().evaluations.empty());
  platform.main.advance(0.2);
  ASSERT_EQ(webView().evaluations.size(), 1u);
  // Let the run end, so nothing it holds outlives the test.
  webView().answerScript(nlohmann::json::object());
  webView().answerSnapshot(std::nullopt);
  EXPECT_EQ(platform.exitStatuses, std::vector<int>{1});
}

}  // namespace
}  // namespace quintark::window_test
