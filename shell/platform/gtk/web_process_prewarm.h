#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace quintark::platform::gtk {

// Starts the view's web process (and with it the web process extension) now
// rather than at the first load, so that it starts up while the window is still
// being built and the engine is still starting. Nothing is loaded and nothing
// reaches the view's delegates.
void prewarmWebProcess(WebKitWebView* view);

}  // namespace quintark::platform::gtk
