#include "shell/window/window_delegate.h"

#include "shell/window/about.h"
#include "shell/window/appearance.h"
#include "shell/window/launch_screen.h"
#include "shell/window/main_menu.h"
#include "shell/window/navigation_policy.h"
#include "shell/window/page_bridge.h"

namespace quintark {

using namespace platform;

WindowDelegate::WindowDelegate(Platform& platform, std::shared_ptr<Engine> engine, LaunchOptions options)
    : platform_(platform),
      engine_(std::move(engine)),
      launchOptions_(std::move(options)),
      postUpdate_(launchOptions_.postUpdateReady) {}

// ---- Launch ---------------------------------------------------------------

void WindowDelegate::applicationDidFinishLaunching() {
  Application& app = platform_.application();
  app.setActivationPolicyRegular();
  app.setMainMenu(mainMenu());

  const std::optional<std::string> appearance = platform_.userDefaults().stringForKey(kAppearanceDefaultsKey);
  // The launch screen in the theme the page will have, so a dark-theme user sees no light flash.
  window_ = platform_.createWindow(
      WindowSetup{kInitialContentSize, kWindowTitle, kMinimumWindowSize, appearanceScriptIsDark(appearance)});
  window_->setDelegate(weak_from_this());
  window_->center();
  const Rect bounds = window_->containerBounds();

  WebViewConfiguration configuration;
  configuration.nonPersistentDataStore = true;
  configuration.scriptsCanOpenWindowsAutomatically = false;
  configuration.messageHandlerNames = {kChooseFirmwareMessage, kThemeChangedMessage, kInstallUpdateMessage};
  configuration.messageHandler = weak_from_this();
  configuration.userScripts.push_back(UserScript{appearanceScript(appearance), true, true});

  webView_ = window_->addWebView(configuration, bounds, flexibleWidth | flexibleHeight);
  webView_->setNavigationDelegate(weak_from_this());
  webView_->setUIDelegate(weak_from_this());
  webView_->setHidden(true);

  status_ = window_->addLabel(statusLabelSetup(bounds));

  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  retryButton_ = window_->addButton(retryButtonSetup(bounds), [weak] {
    if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->retryInterface();
  });
  retryButton_->setHidden(true);

  window_->makeKeyAndOrderFront();
  app.activateIgnoringOtherApps();

  // The engine reports on its own threads; everything moves to the main
  // thread before the delegate is touched, and a released delegate is left alone.
  MainThread& mainThread = platform_.mainThread();
  EngineReady ready = [weak, &mainThread](std::expected<SessionAddress, WindowError> outcome) {
    mainThread.dispatch([weak, outcome = std::move(outcome)] {
      if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->engineReady(outcome);
    });
  };
  EngineExited exited = [weak, &mainThread] {
    mainThread.dispatch([weak] {
      if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->engineExited();
    });
  };
  if (!engine_->start(std::move(ready), std::move(exited))) showLaunchError();
}

void WindowDelegate::engineReady(std::expected<SessionAddress, WindowError> outcome) {
  if (closing_) return;
  if (!outcome) {
    showLaunchError();
    return;
  }
  session_ = std::move(*outcome);
  loadBootstrap();
}

void WindowDelegate::engineExited() { showLaunchError(); }

bool WindowDelegate::engineRunning() const { return engine_->hasProcess() && engine_->isRunning(); }

void WindowDelegate::loadBootstrap() {
  webView_->load(URLRequest{session_->bootstrap().text(), kPageRequestTimeoutSeconds});
  // The page request's limit covers the whole way to a shown page, not only
  // until the load commits: a load that commits and never ends fails too.
  const std::uint64_t attempt = ++pageAttempt_;
  awaitingPage_ = true;
  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  platform_.mainThread().dispatchAfter(kPageRequestTimeoutSeconds, [weak, attempt] {
    if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->pageLimitReached(attempt);
  });
}

void WindowDelegate::pageLimitReached(std::uint64_t attempt) {
  if (attempt != pageAttempt_ || !awaitingPage_) return;
  showLaunchError();
}

// ---- Launch screen ----------------------------------------------------------

void WindowDelegate::showLaunchError() {
  if (closing_) return;
  loaded_ = false;
  awaitingPage_ = false;
  ++trustedLoads_;  // a page still waiting for its first paint is not shown
  webView_->setHidden(true);
  status_->setHidden(false);
  status_->setText(kLaunchErrorText);
  // A retry can only help a page that worked once, served by a live engine.
  retryButton_->setHidden(!(everLoaded_ && engineRunning()));
  // An engine that never delivered a working page is not kept running.
  if (!everLoaded_) engine_->stop();
}

void WindowDelegate::retryInterface() {
  if (!session_ || !engineRunning() || closing_) return;
  retryButton_->setHidden(true);
  status_->setText(kOpeningText);
  loadBootstrap();
}

void WindowDelegate::didFinishNavigation() {
  // Once termination has begun the window stays as it is.
  if (closing_) return;
  if (!session_) return;
  if (!session_->trustedDocument(webView_->currentURL())) return;
  // Shown at its first paint: until there is something to see, the launch
  // screen stays. A page that does not paint (its window off screen) is
  // shown a little later all the same.
  const std::uint64_t load = ++trustedLoads_;
  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  auto drawn = [weak, load] {
    if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->showTrustedPage(load);
  };
  webView_->afterNextPaint(drawn);
  platform_.mainThread().dispatchAfter(kFirstPaintWaitSeconds, drawn);
}

void WindowDelegate::showTrustedPage(std::uint64_t load) {
  // Only the latest load, once, and only while nothing has failed since.
  if (load != trustedLoads_ || load == shownLoad_) return;
  if (closing_ || !session_ || !session_->trustedDocument(webView_->currentURL())) return;
  shownLoad_ = load;
  loaded_ = true;
  everLoaded_ = true;
  awaitingPage_ = false;
  status_->setHidden(true);
  retryButton_->setHidden(true);
  webView_->setHidden(false);
  afterTrustedPageShown();
}

// The UI smoke and post-update steps, in that order; each does something only
// in its own launch mode.
void WindowDelegate::afterTrustedPageShown() {
  if (launchOptions_.uiSmokeOutput) scheduleUISmoke();
  postUpdate_.confirm(platform_);
}

// ---- Menu commands ------------------------------------------------------------

// The page functions are called whatever the page shows; a missing one fails silently.
void WindowDelegate::openSettings() { webView_->evaluateJavaScript("qkShowSettings()"); }

void WindowDelegate::openAccount() { webView_->evaluateJavaScript("qkAccount()"); }

void WindowDelegate::about() {
  if (window_) window_->showAlert(Alert{"Quintark", kAboutInformativeText, {"Закрыть"}});
}

// ---- Navigation and content policy ----------------------------------------------

NavigationPolicy WindowDelegate::decidePolicyForNavigationAction(const NavigationAction& action) {
  ActionDecision decision = decideNavigationAction(session_, action);
  if (decision.openInBrowser) platform_.openURLInDefaultBrowser(*decision.openInBrowser);
  return decision.policy;
}

NavigationPolicy WindowDelegate::decidePolicyForNavigationResponse(const NavigationResponse& response) {
  // The engine refused the page itself (a refused unlock key, a failing
  // root document): a failed load, which the launch must not wait past.
  if (refusedPageLoad(session_, response)) {
    showLaunchError();
    return NavigationPolicy::cancel;
  }
  return decideNavigationResponse(session_, response);
}

void WindowDelegate::createWebView(const NavigationAction& action) {
  // No second window, ever; an outside https link still reaches the browser.
  if (std::optional<std::string> outside = outsideLinkTarget(session_, action))
    platform_.openURLInDefaultBrowser(*outside);
}

void WindowDelegate::didFailProvisionalNavigation(const NavigationError& error) {
  if (error.code == kCancelledErrorCode) return;
  // A load of the shown page that our own policy stopped (a link redirected
  // outside, a refused response) leaves the page as it was; only a load that
  // failed, or any failure before the page was shown, is the error screen.
  if (error.interruptedByPolicy && loaded_) return;
  showLaunchError();
}

void WindowDelegate::webContentProcessDidTerminate() { showLaunchError(); }

}  // namespace quintark
