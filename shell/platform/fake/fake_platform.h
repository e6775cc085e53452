#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/platform/fake/fake_application.h"
#include "shell/platform/fake/fake_download.h"
#include "shell/platform/fake/fake_main_thread.h"
#include "shell/platform/fake/fake_web_view.h"
#include "shell/platform/fake/fake_window.h"
#include "shell/platform/platform.h"

namespace quintark::platform::fake {

// User defaults in memory. Values are JSON so a test can plant a non-string.
class FakeUserDefaults final : public UserDefaults {
 public:
  std::optional<std::string> stringForKey(const std::string& key) const override;
  void setString(const std::string& key, const std::string& value) override { values[key] = value; }

  std::map<std::string, nlohmann::json> values;
};

// The whole platform for one test: deterministic and single-threaded (only
// the main thread's queue accepts work from other threads).
class FakePlatform final : public Platform {
 public:
  Application& application() override { return app; }
  MainThread& mainThread() override { return main; }
  UserDefaults& userDefaults() override { return defaults; }
  std::shared_ptr<Window> createWindow(const WindowSetup& setup) override;
  void openURLInDefaultBrowser(const std::string& url) override { openedURLs.push_back(url); }
  std::optional<std::string> infoPlistString(const std::string& key) const override;
  // Really writes (sibling file, then rename), so tests can read the result.
  bool writeFileAtomically(const std::filesystem::path& path, std::string_view data) override;
  // Listed in atomicWrites too; writes as the real platform does, so that a
  // test sees what a refused folder gets.
  bool writeFileInOwnFolder(const std::filesystem::path& path, std::string_view data) override;
  void exitProcess(int status) override { exitStatuses.push_back(status); }

  // The one window the shell created (null before launch).
  std::shared_ptr<FakeWindow> window() const { return windows.empty() ? nullptr : windows.back(); }
  // Its web view (null before launch).
  std::shared_ptr<FakeWebView> webView() const { return window() ? window()->webView : nullptr; }

  FakeApplication app;
  FakeMainThread main;
  FakeUserDefaults defaults;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<std::string> openedURLs;
  std::map<std::string, nlohmann::json> infoPlist;  // non-strings read as absent
  std::vector<std::filesystem::path> atomicWrites;  // paths written, successful or not
  bool failAtomicWrites = false;
  std::vector<int> exitStatuses;
};

}  // namespace quintark::platform::fake
