#include "shell/platform/gtk/glib_main_thread.h"

#include <glib.h>

#include <cmath>

namespace quintark::platform::gtk {

namespace {

using Work = std::function<void()>;

gboolean runOnce(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void runOnMainContextAfter(unsigned milliseconds, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, runOnce, new Work(std::move(work)), destroyWork);
}

void GLibMainThread::dispatch(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Work(std::move(work)), destroyWork);
}

void GLibMainThread::dispatchAfter(double seconds, std::function<void()> work) {
  const double milliseconds = std::ceil((seconds > 0 ? seconds : 0) * 1000.0);
  runOnMainContextAfter(static_cast<unsigned>(milliseconds), std::move(work));
}

}  // namespace quintark::platform::gtk
