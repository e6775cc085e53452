/*
 * Answers questions about a GTK window from the X server's side and drives real input into it.
 * mappedOnServer and windowProperty find the toplevel's X window and display name through xTarget
 * and flush GTK's queued requests. They then query over a separate connection that OwnConnection
 * closes at scope end. clickAt and typeAccelerator instead inject XTEST events on GTK's own Xlib
 * connection and flush it. typeAccelerator calls mappedOnServer first, so a window the server has
 * not mapped is refused before focus is touched.
 */
#include "tests/gui/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

namespace quintark::gui_test {

namespace {

// The X window of `widget`'s toplevel and the display's name.
struct XTarget {
  ::Window window = 0;
  std::string display;
};

// Returns nullopt for a null widget, for one with no native or surface, or for a surface from
// another GDK backend such as Wayland.
std::optional<XTarget> xTarget(GtkWidget* widget) {
  GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  return XTarget{gdk_x11_surface_get_xid(surface), gdk_display_get_name(gdk_surface_get_display(surface))};
}

// A connection of our own, closed when it goes.
struct OwnConnection {
  Display* display;
  // XOpenDisplay can return null; the destructor and both callers check display before use.
  explicit OwnConnection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
  ~OwnConnection() {
    if (display) XCloseDisplay(display);
  }
  // Copying is deleted so that each opened connection is closed exactly once.
  OwnConnection(const OwnConnection&) = delete;
  OwnConnection& operator=(const OwnConnection&) = delete;
};

}  // namespace

std::optional<bool> mappedOnServer(GtkWindow* window) {
  // Whatever GTK has queued goes out first.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
  const std::optional<XTarget> target = xTarget(GTK_WIDGET(window));
  if (!target) return std::nullopt;
  // A separate connection answers from the server's state, not from anything cached on GTK's own
  // connection.
  OwnConnection own(target->display);
  if (!own.display) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(own.display, target->window, &attributes)) return std::nullopt;
  // IsViewable and IsUnviewable both count as mapped; only IsUnmapped gives false.
  return attributes.map_state != IsUnmapped;
}

std::vector<unsigned long> windowProperty(GtkWindow* window, const char* name) {
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
  const std::optional<XTarget> target = xTarget(GTK_WIDGET(window));
  if (!target) return {};
  OwnConnection own(target->display);
  if (!own.display) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(own.display, name, False);
  std::vector<unsigned long> items;
  // Asks for up to 1 << 24 long items from offset 0, of any type, without deleting the property.
  if (XGetWindowProperty(own.display, target->window, property, 0, 1 << 24, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands format-32 data back as an array of C long, one per item, so it is read as
    // unsigned long; other formats leave the result empty.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    items.assign(longs, longs + count);
  }
  // Freed whenever Xlib allocated it, including when the format was rejected.
  if (data) XFree(data);
  return items;
}

bool clickAt(GtkWidget* widget, double x, double y, unsigned button) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native) return false;
  graphene_point_t inWindow{};
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  // Fails when the widget and its native share no common ancestor.
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &point, &inWindow)) return false;
  double offsetX = 0;
  double offsetY = 0;
  // The surface transform is the offset of the native widget within its X surface; a point at (10,
  // 5) with a transform of (12, 12) becomes (22, 17) on the surface.
  gtk_native_get_surface_transform(native, &offsetX, &offsetY);
  GdkSurface* surface = gtk_native_get_surface(native);
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  ::Window child = 0;
  int rootX = 0;
  int rootY = 0;
  // XTest motion with screen -1 takes absolute root coordinates, so the surface point is
  // translated to the root; fractions are truncated.
  XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                        static_cast<int>(inWindow.x + offsetX), static_cast<int>(inWindow.y + offsetY), &rootX,
                        &rootY, &child);
  // The pointer moves first so that the press and release, both with zero delay, land at that
  // spot.
  XTestFakeMotionEvent(display, -1, rootX, rootY, 0);
  XTestFakeButtonEvent(display, button, True, 0);
  XTestFakeButtonEvent(display, button, False, 0);
  // Sends the events now instead of leaving them for GTK's next flush.
  XFlush(display);
  return true;
}

bool typeAccelerator(GtkWindow* window, const char* accelerator) {
  guint key = 0;
  GdkModifierType modifiers{};
  if (!gtk_accelerator_parse(accelerator, &key, &modifiers) || key == 0) return false;
  // A result of nullopt, meaning there is no X window, is refused as well.
  if (mappedOnServer(window) != true) return false;  // focus can go only to a viewable window
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XSetInputFocus(display, gdk_x11_surface_get_xid(surface), RevertToParent, CurrentTime);
  std::vector<KeyCode> held;
  // Only Control, Shift and Alt are pressed, in that order, and released in reverse below; other
  // modifier bits are ignored.
  if (modifiers & GDK_CONTROL_MASK) held.push_back(XKeysymToKeycode(display, XK_Control_L));
  if (modifiers & GDK_SHIFT_MASK) held.push_back(XKeysymToKeycode(display, XK_Shift_L));
  if (modifiers & GDK_ALT_MASK) held.push_back(XKeysymToKeycode(display, XK_Alt_L));
  const KeyCode code = XKeysymToKeycode(display, key);  // GDK key values are X keysyms
  // A keysym absent from the current keymap fails here, before any key is pressed, so no modifier
  // is left held down.
  if (code == 0) return false;
  for (KeyCode modifier : held) XTestFakeKeyEvent(display, modifier, True, 0);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier) XTestFakeKeyEvent(display, *modifier, False, 0);
  XFlush(display);
  return true;
}

}  // namespace quintark::gui_test
