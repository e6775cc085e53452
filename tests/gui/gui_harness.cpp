/*
 * Runs the real GTK application inside a test and lets a scenario drive it from within its own
 * event loop. runApplication queues the scenario as a one-shot idle callback, runs the
 * application, and once the scenario returns it destroys the windows and quits. ScriptedPanels
 * answers open and save requests from queued answers, each delivered later through the main-thread
 * dispatcher; it also keeps a cancel for each pending panel, and a shared flag lets only the first
 * of the delivery or the cancel reach the completion. The widget helpers search the tree depth
 * first below the window's GtkOverlay. evaluate, roundTrip and waitForFramesDrawn spin the loop
 * with runUntil until WebKit or the frame clock answers.
 */
#include "tests/gui/gui_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "shell/platform/gtk/glib_main_thread.h"
#include "tests/gui/main_loop.h"

namespace quintark::gui_test {

namespace {

// The application whose loop the scenario runs in. The idle callback sets it, endApplication reads
// it, and it is cleared once run() has returned.
GApplication* runningApplication = nullptr;

void endApplication() {
  // Nothing was found to end, for example when the scenario started with no application at all.
  if (!runningApplication) return;
  // Windows first: they keep the application's hold until they are gone.
  std::vector<GtkWindow*> windows;
  for (GList* item = gtk_application_get_windows(GTK_APPLICATION(runningApplication)); item; item = item->next)
    windows.push_back(GTK_WINDOW(item->data));
  for (GtkWindow* window : windows) gtk_window_destroy(window);
  // Quitting makes the run() call in runApplication return.
  g_application_quit(runningApplication);
}

}  // namespace

// `start` lives on this stack frame. The idle callback reads it only while run() below is still
// running, so the pointer stays valid; no destroy notify is needed.
void runApplication(platform::Platform& platform, const std::function<void()>& scenario) {
  struct Start {
    const std::function<void()>* scenario;
  } start{&scenario};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Falls back to the GtkApplication of the first toplevel application window when no
        // default application is registered.
        runningApplication = g_application_get_default();
        if (!runningApplication) {
          if (GtkWindow* window = applicationWindow())
            runningApplication = G_APPLICATION(gtk_window_get_application(window));
        }
        (*static_cast<Start*>(data)->scenario)();
        endApplication();
        // The source is removed after one call, so the scenario runs exactly once.
        return G_SOURCE_REMOVE;
      },
      &start, nullptr);
  // Blocks until the application quits, whether the scenario ended it or its last window closed
  // first.
  platform.application().run();
  // Clearing it keeps a later endApplication from touching an application that has finished.
  runningApplication = nullptr;
  // Let what the windows left behind (web processes, dialogs) be handled.
  drainPendingEvents();
}

// ---- Scripted panels --------------------------------------------------------

void ScriptedPanels::runOpenPanel(GtkWindow* parent, const platform::OpenPanelOptions& options,
                                  platform::OpenPanelCompletion completion) {
  // Entries already answered, by delivery or by cancel, are pruned here, so the vector holds only
  // panels that still wait.
  std::erase_if(unanswered_, [](const Unanswered& panel) { return *panel.answered; });
  parents.push_back(parent);
  openRequests.push_back(options);
  // With no scripted answer left, `answer` stays nullopt and the panel reports a cancel.
  std::optional<std::vector<std::filesystem::path>> answer;
  if (!openAnswers.empty()) {
    answer = openAnswers.front();
    openAnswers.pop_front();
  }
  // The same flag is shared by the cancel closure and the dispatched delivery. Whichever runs
  // first sets it, and the other then does nothing.
  auto answered = std::make_shared<bool>(false);
  // The cancel closure copies `completion` here, before the delivery lambda below moves it;
  // swapping the two steps would leave this copy empty.
  unanswered_.push_back({parent, answered, [answered, completion] {
                           *answered = true;
                           completion(std::nullopt);
                         }});
  // Later on the main loop, as a real panel answers.
  platform::gtk::GLibMainThread{}.dispatch([completion = std::move(completion), answer, answered] {
    // std::exchange sets the flag and returns its old value, so a panel that cancelPanels has
    // already answered gets no second completion.
    if (std::exchange(*answered, true)) return;
    completion(answer);
  });
}

void ScriptedPanels::runSavePanel(GtkWindow* parent, const platform::SavePanelOptions& options,
                                  platform::SavePanelCompletion completion) {
  std::erase_if(unanswered_, [](const Unanswered& panel) { return *panel.answered; });
  parents.push_back(parent);
  saveRequests.push_back(options);
  std::optional<std::filesystem::path> answer;
  if (!saveAnswers.empty()) {
    answer = saveAnswers.front();
    saveAnswers.pop_front();
  }
  auto answered = std::make_shared<bool>(false);
  unanswered_.push_back({parent, answered, [answered, completion] {
                           *answered = true;
                           completion(std::nullopt);
                         }});
  // `this` is captured for afterSaveAnswer, so the ScriptedPanels must outlive the dispatched
  // delivery.
  platform::gtk::GLibMainThread{}.dispatch([this, completion = std::move(completion), answer, answered] {
    if (std::exchange(*answered, true)) return;
    completion(answer);
    // Runs only after the scripted answer has been delivered, never after a cancel.
    if (afterSaveAnswer) afterSaveAnswer();
  });
}

void ScriptedPanels::cancelPanels(GtkWindow* parent) {
  // The waiting panels are moved out before any cancel runs. A completion that opens a new panel
  // then pushes it onto the fresh unanswered_ and not onto the vector being walked.
  std::vector<Unanswered> waiting = std::exchange(unanswered_, {});
  for (Unanswered& panel : waiting) {
    // Panels answered in the meantime are simply dropped.
    if (*panel.answered) continue;
    // Panels of other windows are put back to keep waiting.
    if (panel.parent != parent) {
      unanswered_.push_back(std::move(panel));
      continue;
    }
    ++cancelledPanels;
    panel.cancel();
  }
}

// ---- Widgets ------------------------------------------------------------------

GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  // A null root yields nullptr, which lets callers pass overlayOf's result directly.
  if (!root) return nullptr;
  // Pre-order and depth first: the root, then each child's subtree in order. The first match wins.
  if (match(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findWidget(child, match)) return found;
  }
  return nullptr;
}

GtkWindow* applicationWindow() {
  // The list model belongs to GTK. Each g_list_model_get_item returns a new reference, which is
  // dropped at once; GTK's toplevel list keeps the window alive.
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);
    // Returns the first GtkApplicationWindow in toplevel order, so dialogs and other plain windows
    // are skipped.
    if (GTK_IS_APPLICATION_WINDOW(window)) return window;
  }
  return nullptr;
}

namespace {
GtkWidget* overlayOf(GtkWindow* window) {
  // The first GtkOverlay in the window, searched depth first. A null window gives nullptr.
  return window ? findWidget(GTK_WIDGET(window), [](GtkWidget* w) { return GTK_IS_OVERLAY(w); }) : nullptr;
}
}  // namespace

WebKitWebView* webViewIn(GtkWindow* window) {
  // Unlike labelIn and buttonIn, this searches the whole subtree under the overlay.
  GtkWidget* found = findWidget(overlayOf(window), [](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w); });
  return found ? WEBKIT_WEB_VIEW(found) : nullptr;
}

GtkLabel* labelIn(GtkWindow* window) {
  GtkWidget* overlay = overlayOf(window);
  if (!overlay) return nullptr;
  // Only the overlay's direct children are checked, not their descendants.
  for (GtkWidget* child = gtk_widget_get_first_child(overlay); child; child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_LABEL(child)) return GTK_LABEL(child);
  return nullptr;
}

GtkButton* buttonIn(GtkWindow* window) {
  GtkWidget* overlay = overlayOf(window);
  if (!overlay) return nullptr;
  for (GtkWidget* child = gtk_widget_get_first_child(overlay); child; child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_BUTTON(child)) return GTK_BUTTON(child);
  return nullptr;
}

bool visible(GtkWidget* widget) { return widget && gtk_widget_is_visible(widget); }

bool saveWindowPNG(GtkWindow* window, const std::filesystem::path& file) {
  // These are allocation sizes, which are zero before the window's first layout; that case returns
  // false.
  const int width = gtk_widget_get_width(GTK_WIDGET(window));
  const int height = gtk_widget_get_height(GTK_WIDGET(window));
  // A renderer exists only once the window is realized.
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  if (width <= 0 || height <= 0 || !renderer) return false;
  // The paintable draws the widget as it currently renders, and the snapshot records that into a
  // render node.
  GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  // Frees the snapshot and returns its node, which may be null when nothing was drawn.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  bool saved = false;
  if (node) {
    // The render area covers the whole window from its origin.
    const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
    // False when rendering or writing the file fails.
    saved = texture && gdk_texture_save_to_png(texture, file.c_str());
    if (texture) g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return saved;
}

std::vector<std::pair<std::string, std::string>> messageDialogs() {
  std::vector<std::pair<std::string, std::string>> texts;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    // Hidden message dialogs are skipped.
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      gchar* primary = nullptr;
      gchar* secondary = nullptr;
      // g_object_get hands back copies of the strings, which are freed below; a null text becomes
      // "".
      g_object_get(window, "text", &primary, "secondary-text", &secondary, nullptr);
      texts.emplace_back(primary ? primary : "", secondary ? secondary : "");
      g_free(primary);
      g_free(secondary);
    }
    // Unlike applicationWindow, the reference is dropped only after the properties have been read.
    g_object_unref(window);
  }
  return texts;
}

// ---- Page -----------------------------------------------------------------------

nlohmann::json evaluate(WebKitWebView* view, const std::string& script) {
  // Out is shared with the callback through a heap shared_ptr, so it stays alive even when
  // evaluate returns on a hang before the answer arrives.
  struct Out {
    bool done = false;
    nlohmann::json value;
  };
  auto out = std::make_shared<Out>();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The unique_ptr takes back the heap shared_ptr passed as user data below, on every path
        // through the callback.
        std::unique_ptr<std::shared_ptr<Out>> out(static_cast<std::shared_ptr<Out>*>(data));
        // The GError is not requested, so a failed script leaves `value` null.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) {
          // undefined has no JSON form, so the value stays null.
          if (!jsc_value_is_undefined(value)) {
            gchar* json = jsc_value_to_json(value, 0);
            // Because exceptions are disabled, JSON that does not parse gives a discarded value
            // instead of throwing.
            if (json) (*out)->value = nlohmann::json::parse(json, nullptr, false);
            g_free(json);
          }
          g_object_unref(value);
        }
        (*out)->done = true;
      },
      new std::shared_ptr<Out>(out));
  // On a hang the test fails here, and the caller still gets null.
  EXPECT_TRUE(runUntil([&] { return out->done; })) << "no answer to " << script;
  // A discarded parse result is mapped to null, as the header promises.
  return out->value.is_discarded() ? nlohmann::json() : out->value;
}

void roundTrip(WebKitWebView* view) {
  // A null answer from a failed evaluation does not equal true, so it fails the check.
  EXPECT_EQ(evaluate(view, "true"), true) << "the page's process did not answer";
}

bool waitForFramesDrawn(GtkWidget* widget, int frames) {
  struct Count {
    int drawn = 0;
  };
  // The tick callback gets a raw pointer. It stays valid because the callback is removed below,
  // before `count` goes away.
  auto count = std::make_shared<Count>();
  const guint id = gtk_widget_add_tick_callback(
      widget,
      [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        ++static_cast<Count*>(data)->drawn;
        return G_SOURCE_CONTINUE;
      },
      count.get(), nullptr);
  // Asking for a redraw keeps the frame clock ticking even when nothing on screen changed.
  gtk_widget_queue_draw(widget);
  // With frames = 2, this returns once the callback has run twice after the redraw was requested.
  const bool drawn = runUntil([&] { return count->drawn >= frames; });
  gtk_widget_remove_tick_callback(widget, id);
  return drawn;
}

}  // namespace quintark::gui_test
