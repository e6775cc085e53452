#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace quintark::gui_test {

// Waits end when the event they wait for has happened. The limit exists only
// to end a test that hangs; no test is expected to come near it, however busy
// the machine is.
inline constexpr double kHangLimitSeconds = 90.0;

// Runs the default main context until `done` holds (true) or the hang limit
// passes (false).
inline bool runUntil(const std::function<bool()>& done, double hangLimitSeconds = kHangLimitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(hangLimitSeconds);
  // A ticking source so that iteration never blocks past the deadline.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = done();
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    reached = done();
  }
  g_source_remove(tick);
  return reached;
}

// Dispatches what is ready now (cleanup after a window went away); never blocks.
inline void drainPendingEvents() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace quintark::gui_test
