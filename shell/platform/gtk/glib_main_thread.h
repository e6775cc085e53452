#pragma once

#include "shell/platform/main_thread.h"

namespace quintark::platform::gtk {

// The GLib default main context, run by the GTK application. Work is queued as
// idle and timeout sources at default priority, which GLib dispatches in the
// order they were added.
class GLibMainThread final : public MainThread {
 public:
  void dispatch(std::function<void()> work) override;
  void dispatchAfter(double seconds, std::function<void()> work) override;
  bool waitFor(const std::function<bool()>& done, double seconds) override;
};

// Runs `work` once from a GLib source callback. For the GTK code's own use.
void runOnMainContextAfter(unsigned milliseconds, std::function<void()> work);

}  // namespace quintark::platform::gtk
