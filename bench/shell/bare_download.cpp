// A bare WebKitGTK view that exports the way the engine's page does: it loads
// the URL given (the bootstrap URL, which sets the session cookie and leads to
// "/"), prints "loaded" once "/" has loaded, and then, at each SIGUSR1, clicks
// a link with a download attribute to EXPORT_PATH in the page and writes the
// download straight to the next DESTINATION given, with nothing else done to
// it (no flush, no rename). Prints "downloaded MS GAP" (from the click to
// WebKit's end of the download, and the longest time between two turns of
// the main loop meanwhile) or "failed" for each. The baseline of bench_export.
//
//   bare_download URL EXPORT_PATH DESTINATION...
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct State {
  WebKitWebView* view = nullptr;
  std::string exportPath;
  std::vector<std::string> destinations;
  std::size_t next = 0;
  Clock::time_point clicked;
  bool announced = false;
  // The main loop's heartbeat during an export: the longest time between two turns.
  Clock::time_point lastBeat;
  double longestGap = 0;
};

void report(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (event != WEBKIT_LOAD_FINISHED || state->announced) return;
  GUri* uri = g_uri_parse(webkit_web_view_get_uri(view), G_URI_FLAGS_NONE, nullptr);
  const bool root = uri && std::strcmp(g_uri_get_path(uri), "/") == 0 && !g_uri_get_query(uri);
  if (uri) g_uri_unref(uri);
  if (!root) return;
  state->announced = true;
  report("loaded");
}

gboolean onDecideDestination(WebKitDownload* download, gchar*, gpointer data) {
  auto* state = static_cast<State*>(data);
  webkit_download_set_destination(download, state->destinations[state->next++].c_str());
  return TRUE;
}

void onFailed(WebKitDownload*, GError*, gpointer data) {
  static_cast<State*>(data)->clicked = {};
  report("failed");
}

void onFinished(WebKitDownload*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->clicked == Clock::time_point{}) return;  // reported as failed
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - state->clicked).count();
  std::printf("downloaded %.3f %.3f\n", ms, state->longestGap);
  std::fflush(stdout);
}

void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), data);
  g_signal_connect(download, "failed", G_CALLBACK(onFailed), data);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), data);
}

gboolean onExportRequested(gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->next >= state->destinations.size()) {
    report("failed");
    return G_SOURCE_CONTINUE;
  }
  const std::string script = "(() => { const a = document.createElement('a'); a.href = '" + state->exportPath +
                             "'; a.download = ''; document.body.appendChild(a); a.click(); a.remove(); })()";
  state->clicked = Clock::now();
  state->lastBeat = state->clicked;
  state->longestGap = 0;
  webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

struct Launch {
  State* state;
  const char* url;
};

void onActivate(GtkApplication* app, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1220, 820);
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), launch->state);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
  g_object_unref(session);
  launch->state->view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), launch->state);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), launch->url);
  gtk_window_present(GTK_WINDOW(window));
  g_unix_signal_add(SIGUSR1, onExportRequested, launch->state);
  g_timeout_add(2, [](gpointer data) -> gboolean {
    auto* state = static_cast<State*>(data);
    const Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - state->lastBeat).count();
    if (state->clicked != Clock::time_point{}) state->longestGap = std::max(state->longestGap, gap);
    state->lastBeat = now;
    return G_SOURCE_CONTINUE;
  }, launch->state);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bare_download URL EXPORT_PATH DESTINATION...\n");
    return 2;
  }
  State state;
  state.exportPath = argv[2];
  state.destinations.assign(argv + 3, argv + argc);
  Launch launch{&state, argv[1]};
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), &launch);
  char* args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
