#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/common/launch_options.h"
#include "shell/engine/engine.h"
#include "shell/platform/fake/fake_platform.h"
#include "shell/session/session_address.h"
#include "shell/session/url.h"
#include "shell/window/window_delegate.h"
#include "tests/support/subprocess.h"

namespace quintark::window_test {

using platform::fake::FakeButton;
using platform::fake::FakeDownload;
using platform::fake::FakeLabel;
using platform::fake::FakePlatform;
using platform::fake::FakeWebView;
using platform::fake::FakeWindow;

inline const std::string kOrigin = "http://127.0.0.1:54321/";
inline const std::string kBootstrap = "http://127.0.0.1:54321/?unlock=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

inline SessionAddress testSession() { return SessionAddress(*Url::parse(kOrigin), *Url::parse(kBootstrap)); }

// The engine as the window sees it: the test decides when it reports and
// whether it runs.
class FakeEngine final : public Engine {
 public:
  std::expected<void, EngineStartError> start(EngineReady ready, EngineExited exited) override {
    ++starts;
    ready_ = std::move(ready);
    exited_ = std::move(exited);
    if (startError) return std::unexpected(*startError);
    process = true;
    running = true;
    return {};
  }
  void stop() override {
    ++stops;
    if (exitsOnStop) running = false;
  }
  bool waitForStop(double seconds) override {
    waits.push_back(seconds);
    return !running;
  }
  bool hasProcess() const override { return process; }
  bool isRunning() const override { return running; }

  // The engine's reports, made as its threads would (the window must move them to the main thread).
  void reportReady(std::expected<SessionAddress, WindowError> outcome) { ready_(std::move(outcome)); }
  void reportExit() {
    running = false;
    exited_();
  }

  std::optional<EngineStartError> startError;
  bool exitsOnStop = true;
  bool process = false;
  bool running = false;
  int starts = 0;
  int stops = 0;
  std::vector<double> waits;

 private:
  EngineReady ready_;
  EngineExited exited_;
};

// A launched window on the fake platform.
class WindowFixture : public ::testing::Test {
 protected:
  void launch() {
    delegate = std::make_shared<WindowDelegate>(platform, engine, launchOptions);
    platform.app.setDelegate(delegate);
    platform.app.run();
  }
  // The engine reports its address and the main thread runs.
  void connect() {
    engine->reportReady(testSession());
    platform.main.runUntilIdle();
  }
  // The trusted root document has finished loading.
  void showPage(const std::string& url = kOrigin) {
    connect();
    webView().finishNavigation(url);
  }

  FakeWindow& window() { return *platform.window(); }
  FakeWebView& webView() { return *platform.webView(); }
  FakeLabel& status() { return *window().labels.at(0); }
  FakeButton& retryButton() { return *window().buttons.at(0); }
  std::vector<std::string> alertTexts() {
    std::vector<std::string> texts;
    for (const platform::Alert& alert : window().alerts) texts.push_back(alert.informativeText);
    return texts;
  }

  FakePlatform platform;
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  LaunchOptions launchOptions;  // what launch() hands to the window
  std::shared_ptr<WindowDelegate> delegate;
};

}  // namespace quintark::window_test
