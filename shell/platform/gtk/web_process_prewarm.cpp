#include "shell/platform/gtk/web_process_prewarm.h"

#include <webkit/webkit.h>

namespace quintark::platform::gtk {

void prewarmWebProcess(WebKitWebView* view) {
  // WebKit launches a view's web process on demand; a script run in the initial
  // empty document is such a demand, and it navigates nowhere. The first real
  // load reuses this process, as a page that has committed no load keeps its own.
  webkit_web_view_evaluate_javascript(view, "void 0", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quintark::platform::gtk
