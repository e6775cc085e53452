// A bare WebKitGTK view: one window, one web view with an ephemeral network
// session, loading the URL given as the only argument. Prints "loaded" once
// the root document "/" without a query has finished loading (the shell's
// trusted page), then runs until it is killed. The baseline of bench_launch.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>

namespace {

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  GUri* uri = g_uri_parse(webkit_web_view_get_uri(view), G_URI_FLAGS_NONE, nullptr);
  const bool root = uri && std::strcmp(g_uri_get_path(uri), "/") == 0 && !g_uri_get_query(uri);
  if (uri) g_uri_unref(uri);
  if (!root) return;
  std::puts("loaded");
  std::fflush(stdout);
}

void onActivate(GtkApplication* app, gpointer url) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1220, 820);
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
  g_object_unref(session);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), static_cast<const char*>(url));
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webview URL\n");
    return 2;
  }
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), argv[1]);
  char* args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
