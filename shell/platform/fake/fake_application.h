#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "shell/platform/application.h"

namespace quintark::platform::fake {

// The application object: records what the shell asked of it and plays the
// platform's part of termination (ask the delegate, honour now/cancel/later).
class FakeApplication final : public Application {
 public:
  void setDelegate(std::weak_ptr<AppDelegate> delegate) override { delegate_ = std::move(delegate); }
  void setActivationPolicyRegular() override { regularActivationPolicy = true; }
  void setMainMenu(const MainMenu& menu) override { mainMenu = menu; }
  void activateIgnoringOtherApps() override { ++activations; }
  void terminate() override;
  void replyToApplicationShouldTerminate(bool shouldTerminate) override;
  // Calls applicationDidFinishLaunching and returns 0 at once: the test drives the rest.
  int run() override;

  std::shared_ptr<AppDelegate> delegate() const { return delegate_.lock(); }

  bool regularActivationPolicy = false;
  std::optional<MainMenu> mainMenu;
  int activations = 0;
  int terminateRequests = 0;                   // calls of terminate()
  std::vector<TerminateReply> terminateAnswers;  // the delegate's answers, in order
  std::vector<bool> deferredReplies;             // replyToApplicationShouldTerminate, in order
  bool terminated = false;                       // applicationWillTerminate has run

 private:
  void finishTermination();

  std::weak_ptr<AppDelegate> delegate_;
  bool awaitingReply_ = false;  // a terminate request waits for its deferred reply
};

}  // namespace quintark::platform::fake
