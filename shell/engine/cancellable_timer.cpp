#include "shell/engine/cancellable_timer.h"

#include <condition_variable>
#include <mutex>

namespace quintark {

struct CancellableTimer::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  std::function<void()> work;
};

CancellableTimer::CancellableTimer(std::chrono::milliseconds delay, std::function<void()> work)
    : delay_(delay), state_(std::make_shared<State>()) {
  state_->work = std::move(work);
}

CancellableTimer::~CancellableTimer() {
  cancel();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // released from its own work: it ends by itself
  } else {
    thread_.join();
  }
}

void CancellableTimer::schedule() {
  if (thread_.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + delay_;
  thread_ = std::thread([state = state_, deadline] {
    std::unique_lock lock(state->mutex);
    state->changed.wait_until(lock, deadline, [&] { return state->cancelled; });
    if (state->cancelled) return;
    state->cancelled = true;  // it runs once; a later cancel finds nothing to do
    std::function<void()> work = std::move(state->work);
    lock.unlock();
    work();
  });
}

void CancellableTimer::cancel() {
  std::function<void()> released;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    released = std::move(state_->work);  // what it holds goes now, outside the lock
  }
  state_->changed.notify_all();
}

}  // namespace quintark
