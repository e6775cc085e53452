#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace quintark::gui_test {

// Runs the default main context until `done` holds or `seconds` pass; true when done.
inline bool runUntil(const std::function<bool()>& done, double seconds = 15.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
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

// Keeps the main context running for `seconds`.
inline void runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

}  // namespace quintark::gui_test
