/*
 * Queues work on the GLib default context. Each std::function is moved into a heap copy passed as
 * source user data: runOnce calls it once, and the destroy notify deletes it. waitFor instead
 * iterates the default context itself until a predicate holds or its time runs out.
 */
#include "shell/platform/gtk/glib_main_thread.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quintark::platform::gtk {

namespace {

using Work = std::function<void()>;

gboolean runOnce(gpointer data) {
  (*static_cast<Work*>(data))();
  // Removing the source after one call makes every queued piece of work one-shot.
  return G_SOURCE_REMOVE;
}

// GLib calls this whenever the source goes away, fired or not, so the copied work is freed either
// way.
void destroyWork(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void runOnMainContextAfter(unsigned milliseconds, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, runOnce, new Work(std::move(work)), destroyWork);
}

void GLibMainThread::dispatch(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Work(std::move(work)), destroyWork);
}

void GLibMainThread::dispatchAfter(double seconds, std::function<void()> work) {
  // Negative delays become 0, and rounding up keeps work from running early: 0.0015 seconds gives
  // 2 ms.
  const double milliseconds = std::ceil((seconds > 0 ? seconds : 0) * 1000.0);
  runOnMainContextAfter(static_cast<unsigned>(milliseconds), std::move(work));
}

bool GLibMainThread::waitFor(const std::function<bool()>& done, double seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
  while (!done()) {
    const Clock::time_point now = Clock::now();
    // done is checked before the deadline, so a predicate that holds at expiry still yields true.
    if (now >= deadline) return false;
    // Wakes the blocking iteration at the deadline if nothing else does.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    GSource* wake = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, g_main_context_default());
    // This blocks until some source dispatches; the wake timer bounds the wait.
    g_main_context_iteration(g_main_context_default(), TRUE);
    // The timer is destroyed whether it fired or another source woke the loop, so timers do not
    // pile up across iterations.
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

}  // namespace quintark::platform::gtk
