#pragma once

// The shell's whole window on the real GTK platform and WebKitGTK, against the
// stand-in engine, for every window test: one launch per call, scripted panels
// and browser, and the engine behind a thin wrapper that lets a test look at
// the screen at the moment the shell waits for it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/common/launch_options.h"
#include "shell/engine/engine_controller.h"
#include "shell/engine/engine_location.h"
#include "shell/platform/gtk/gtk_platform.h"
#include "shell/window/window_delegate.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/main_loop.h"
#include "tests/gui/sandbox.h"

namespace quintark::gui_test {

// The real engine controller; `beforeWait` runs when the shell starts waiting
// for the engine to stop.
class ObservedEngine final : public Engine {
 public:
  explicit ObservedEngine(std::shared_ptr<EngineController> engine) : engine_(std::move(engine)) {}

  std::function<void()> beforeWait;

  std::expected<void, EngineStartError> start(EngineReady ready, EngineExited exited) override {
    return engine_->start(std::move(ready), std::move(exited));
  }
  void stop() override { engine_->stop(); }
  bool waitForStop(double seconds) override {
    if (beforeWait) std::exchange(beforeWait, nullptr)();
    return engine_->waitForStop(seconds);
  }
  bool hasProcess() const override { return engine_->hasProcess(); }
  bool isRunning() const override { return engine_->isRunning(); }

 private:
  std::shared_ptr<EngineController> engine_;
};

class WindowFixture : public ::testing::Test {
 protected:
  // Long enough for a busy machine; only a hung test reaches it.
  static constexpr double kHang = 60;

  static void SetUpTestSuite() {
    allowRunningWithoutSandboxWhereItCannotWork();
    useShellExecutable(QUINTARK_BUNDLE_MACOS "/Quintark");
  }

  void SetUp() override {
    setenv("QUINTARK_DATA_DIR", (dir.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    unsetenv("QUINTARK_ENGINE_FAULT");
  }
  void TearDown() override { unsetenv("QUINTARK_ENGINE_FAULT"); }

  std::filesystem::path defaultsFile() const { return dir.path() / "config" / "quintark" / "user-defaults.ini"; }

  // One launch of the application, with `scenario` inside its event loop.
  void launch(const std::function<void()>& scenario) {
    platform::gtk::GtkPlatformOptions options;
    options.applicationID = "local.quintark.gui-test";
    options.panels = panels;
    options.openURL = [this](const std::string& url) { opened.push_back(url); };
    options.webExtensionsDirectory = std::filesystem::path(QUINTARK_WEB_EXTENSION_DIR);
    options.infoPlist = std::filesystem::path(QUINTARK_BUNDLE_DIR "/Info.plist");
    options.userDefaultsFile = defaultsFile();
    if (configure) configure(options);
    platform = platform::gtk::createGtkPlatform(options);
    controller = EngineController::create();
    engine = std::make_shared<ObservedEngine>(controller);
    delegate = std::make_shared<WindowDelegate>(*platform, engine, launchOptions);
    platform->application().setDelegate(delegate);

    runApplication(*platform, scenario);

    controller->stop();
    controller->waitForStop(kHang);
    delegate.reset();
    engine.reset();
    controller.reset();
    platform.reset();
  }

  WebKitWebView* view() const { return webViewIn(applicationWindow()); }

  bool pageShown() const {
    return delegate->loaded() && visible(GTK_WIDGET(view())) && !visible(GTK_WIDGET(labelIn(applicationWindow())));
  }

  void waitForPage() { ASSERT_TRUE(runUntil([&] { return pageShown(); }, kHang)) << "the page never showed"; }

  std::string origin() const { return delegate->session() ? delegate->session()->origin().text() : ""; }

  std::optional<std::string> storedAppearance() const {
    return platform->userDefaults().stringForKey("QuintarkAppearance");
  }

  // Runs one script in the page and waits for it: every message the web
  // process sent before its answer has been handled by then.
  void roundTrip() { evaluate(view(), "true"); }

  // A menu command, as the menu bar or its shortcut gives it ("quit", "about"...).
  void activateMenuAction(const char* name) {
    GtkApplication* app = gtk_window_get_application(applicationWindow());
    ASSERT_NE(app, nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(app), name, nullptr);
  }

  void waitForQuit() {
    ASSERT_TRUE(runUntil([&] { return applicationWindow() == nullptr; }, kHang)) << "the application kept running";
    EXPECT_TRUE(delegate->closing());
  }

  TempDir dir;
  std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
  std::vector<std::string> opened;
  std::function<void(platform::gtk::GtkPlatformOptions&)> configure;
  LaunchOptions launchOptions;  // what launch() hands to the window
  std::unique_ptr<platform::Platform> platform;
  std::shared_ptr<EngineController> controller;
  std::shared_ptr<ObservedEngine> engine;
  std::shared_ptr<WindowDelegate> delegate;
};

}  // namespace quintark::gui_test
