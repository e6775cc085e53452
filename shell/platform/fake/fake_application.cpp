/*
 * Test double for the application: terminate asks the delegate and acts on now or later, a
 * deferred reply completes a waiting request, and finishTermination notifies the delegate at most
 * once; each call is recorded for the test.
 */
#include "shell/platform/fake/fake_application.h"

namespace quintark::platform::fake {

void FakeApplication::terminate() {
  ++terminateRequests;
  std::shared_ptr<AppDelegate> delegate = delegate_.lock();
  // Every request is put to the delegate, also while an earlier one waits for its reply.
  if (!delegate || terminated) return;
  TerminateReply answer = delegate->applicationShouldTerminate();
  terminateAnswers.push_back(answer);
  if (answer == TerminateReply::now) finishTermination();
  // A cancel answer leaves no state behind; later marks the request as waiting, so a reply can
  // finish it.
  if (answer == TerminateReply::later) awaitingReply_ = true;
}

void FakeApplication::replyToApplicationShouldTerminate(bool shouldTerminate) {
  deferredReplies.push_back(shouldTerminate);
  // A reply with no waiting request is only recorded.
  if (!awaitingReply_) return;
  awaitingReply_ = false;
  if (shouldTerminate) finishTermination();
}

void FakeApplication::finishTermination() {
  // Keeps applicationWillTerminate to one call, for example when a deferred true reply arrives
  // after a later request was answered now.
  if (terminated) return;
  terminated = true;
  if (std::shared_ptr<AppDelegate> delegate = delegate_.lock()) delegate->applicationWillTerminate();
}

int FakeApplication::run() {
  if (std::shared_ptr<AppDelegate> delegate = delegate_.lock()) delegate->applicationDidFinishLaunching();
  return 0;
}

}  // namespace quintark::platform::fake
