/*
 * A manual clock and a queue of timed work: dispatch queues work, runUntilIdle and advance pop due
 * items through popDue, and waitFor steps the clock from one due time to the next; the mutex
 * guards queue and clock but is released while work runs, so work may queue more.
 */
#include "shell/platform/fake/fake_main_thread.h"

#include <algorithm>

namespace quintark::platform::fake {

void FakeMainThread::dispatch(std::function<void()> work) { dispatchAfter(0, std::move(work)); }

void FakeMainThread::dispatchAfter(double seconds, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // A negative delay counts as zero; nextOrder_ breaks ties, so equal due times run in queueing
  // order.
  items_.push_back(Item{now_ + std::max(seconds, 0.0), nextOrder_++, std::move(work)});
}

bool FakeMainThread::waitFor(const std::function<bool()>& done, double seconds) {
  const double deadline = now() + std::max(seconds, 0.0);
  while (!done()) {
    // Work that ran may have made done true or queued more for now, so check again before moving
    // the clock.
    if (runUntilIdle() > 0) continue;
    const double next = nextDueTime();
    // Nothing queued, or nothing before the deadline: the clock jumps to the deadline and the
    // result is whatever done says then. Example: deadline 5 and one item due at 2 advance the
    // clock to 2, run it, and loop.
    if (next < 0 || next > deadline) {
      advance(deadline - now());
      return done();
    }
    advance(next - now());
  }
  return true;
}

double FakeMainThread::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool FakeMainThread::popDue(double until, std::function<void()>& work) {
  std::lock_guard lock(mutex_);
  auto earliest = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  if (earliest == items_.end() || earliest->due > until) return false;
  // The clock never goes back, even for an item whose due time has already passed.
  now_ = std::max(now_, earliest->due);
  work = std::move(earliest->work);
  items_.erase(earliest);
  return true;
}

std::size_t FakeMainThread::runUntilIdle() {
  std::size_t ran = 0;
  std::function<void()> work;
  while (popDue(now(), work)) {
    work();
    ++ran;
  }
  return ran;
}

void FakeMainThread::advance(double seconds) {
  double until = now() + seconds;
  std::function<void()> work;
  while (popDue(until, work)) work();
  std::lock_guard lock(mutex_);
  // After the last due item the clock still moves to the full target.
  now_ = std::max(now_, until);
}

double FakeMainThread::nextDueTime() const {
  std::lock_guard lock(mutex_);
  double next = -1;
  for (const Item& item : items_)
    if (next < 0 || item.due < next) next = item.due;
  return next;
}

}  // namespace quintark::platform::fake
