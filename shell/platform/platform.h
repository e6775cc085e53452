#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/application.h"
#include "shell/platform/download.h"
#include "shell/platform/main_thread.h"
#include "shell/platform/navigation.h"
#include "shell/platform/user_defaults.h"
#include "shell/platform/web_view.h"
#include "shell/platform/window.h"

namespace quintark::platform {

// Everything the shell's window logic may ask of the system. One instance per
// process (GTK) or per test (fake). Every call on the main thread unless said.
class Platform {
 public:
  virtual ~Platform() = default;

  virtual Application& application() = 0;
  virtual MainThread& mainThread() = 0;
  virtual UserDefaults& userDefaults() = 0;

  // Creates the application's window (not yet shown).
  virtual std::shared_ptr<Window> createWindow(const WindowSetup& setup) = 0;

  // Opens `url` with the user's default handler (browser); the outcome is not reported.
  virtual void openURLInDefaultBrowser(const std::string& url) = 0;

  // A string value of the main bundle's Info.plist; absent when missing or not a string.
  virtual std::optional<std::string> infoPlistString(const std::string& key) const = 0;

  // Writes `data` in full to a sibling temporary file and renames it onto
  // `path`, so a reader never sees a partial file. False on any failure.
  virtual bool writeFileAtomically(const std::filesystem::path& path, std::string_view data) = 0;

  // The same for a file another process of this user waits for in a folder
  // it made (the ready file): the folder is reached without following a link
  // at its last component and must be this user's, writable by nobody else,
  // and the file is written through it; false when it is not.
  virtual bool writeFileInOwnFolder(const std::filesystem::path& path, std::string_view data) = 0;

  // Ends the process with `status` at once (no termination callbacks).
  virtual void exitProcess(int status) = 0;
};

}  // namespace quintark::platform
