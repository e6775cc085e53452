#pragma once

#include <gtk/gtk.h>

namespace quintark::platform::gtk {

// A dialog of the application's window (a panel, an alert) is a window of its
// own, and GTK gives the application's accelerators only to the application's
// windows: while one is shown the quit accelerator would do nothing. This
// gives `dialog` the accelerators of the application's terminate action, as
// `parent` has them, and lets them make the same terminate request.
void forwardQuitAccelerators(GtkWindow* dialog, GtkWindow* parent);

}  // namespace quintark::platform::gtk
