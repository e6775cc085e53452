#pragma once

#include <memory>

#include "shell/platform/main_menu.h"

namespace quintark::platform {

// The answer to a terminate request.
enum class TerminateReply {
  now,     // terminate at once
  cancel,  // keep running
  later,   // decided later through Application::replyToApplicationShouldTerminate
};

// Application-level callbacks, on the main thread.
class AppDelegate {
 public:
  virtual ~AppDelegate() = default;

  // Once, when the event loop has started.
  virtual void applicationDidFinishLaunching() = 0;
  virtual bool applicationShouldTerminateAfterLastWindowClosed() = 0;
  // Every terminate request (menu, last window closed, Application::terminate).
  virtual TerminateReply applicationShouldTerminate() = 0;
  // Termination goes ahead: the last call before the event loop ends.
  virtual void applicationWillTerminate() = 0;

  // The application's own menu commands.
  virtual void about() = 0;
  virtual void openSettings() = 0;
  virtual void openAccount() = 0;
};

// The shared application object.
class Application {
 public:
  virtual ~Application() = default;

  virtual void setDelegate(std::weak_ptr<AppDelegate> delegate) = 0;
  // Regular activation policy: a Dock icon (taskbar entry) and a menu bar.
  virtual void setActivationPolicyRegular() = 0;
  virtual void setMainMenu(const MainMenu& menu) = 0;
  virtual void activateIgnoringOtherApps() = 0;

  // The standard terminate request: asks applicationShouldTerminate and acts
  // on its answer. After `now` (or a later true reply) the platform calls
  // applicationWillTerminate and ends the event loop.
  virtual void terminate() = 0;
  // The deferred answer to a request that was answered `later`.
  virtual void replyToApplicationShouldTerminate(bool shouldTerminate) = 0;

  // Runs the event loop (calls applicationDidFinishLaunching first) until the
  // application terminates; returns the exit status (0).
  virtual int run() = 0;
};

}  // namespace quintark::platform
