#pragma once

// What the X server, rather than GTK, knows about a window, and real pointer
// input through the XTEST extension (as xdotool gives it): the window manager
// and the desktop see only the former, WebKit acts only on the latter.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace quintark::gui_test {

// Whether the X server has the window mapped, asked over a connection of our
// own (so nothing GTK has merely queued counts); absent without an X window.
std::optional<bool> mappedOnServer(GtkWindow* window);

// The 32-bit items of an X property of the window (e.g. "_NET_WM_ICON"), over
// a connection of our own; empty when the window has none.
std::vector<unsigned long> windowProperty(GtkWindow* window, const char* name);

// Moves the pointer to (x, y) in `widget`'s coordinates and presses and
// releases `button` there. False without an X window.
bool clickAt(GtkWidget* widget, double x, double y, unsigned button);

// Gives `window` the keyboard focus and types `accelerator` (GTK's syntax,
// e.g. "<Control>q") there as real key presses. False when the window has no
// mapped X window or the accelerator does not parse.
bool typeAccelerator(GtkWindow* window, const char* accelerator);

}  // namespace quintark::gui_test
