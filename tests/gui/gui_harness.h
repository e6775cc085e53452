#pragma once

// Running the real GTK application inside a test: temporary folders, the
// event loop with a scenario inside it, scripted panels, and finding the GTK
// widgets the window is made of.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/platform/gtk/panel_presenter.h"
#include "shell/platform/platform.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quintark::gui_test {

// Private folders and whole files, as every test reads them.
using quintark::testing::readFile;
using quintark::testing::TempDir;

// Runs the platform's application; once it has launched, `scenario` runs
// inside its event loop (it may wait with runUntil). If the application is
// still running when the scenario returns, it is ended without asking anyone.
void runApplication(platform::Platform& platform, const std::function<void()>& scenario);

// Panels that answer from a script, later on the main loop as real ones would.
class ScriptedPanels final : public platform::gtk::PanelPresenter {
 public:
  std::vector<platform::OpenPanelOptions> openRequests;
  std::vector<platform::SavePanelOptions> saveRequests;
  // Answers in order; with none left, the panel is cancelled.
  std::deque<std::optional<std::vector<std::filesystem::path>>> openAnswers;
  std::deque<std::optional<std::filesystem::path>> saveAnswers;
  // Runs right after a save panel's answer was delivered.
  std::function<void()> afterSaveAnswer;

  void runOpenPanel(GtkWindow* parent, const platform::OpenPanelOptions& options,
                    platform::OpenPanelCompletion completion) override;
  void runSavePanel(GtkWindow* parent, const platform::SavePanelOptions& options,
                    platform::SavePanelCompletion completion) override;
  // Answers every panel whose scripted answer has not been delivered yet with absent.
  void cancelPanels(GtkWindow* parent) override;
  std::vector<GtkWindow*> parents;
  int cancelledPanels = 0;  // panels that cancelPanels answered

 private:
  // Each panel's answer, once: the scripted one later, or a cancel before it.
  struct Unanswered {
    GtkWindow* parent;
    std::shared_ptr<bool> answered;
    std::function<void()> cancel;
  };
  std::vector<Unanswered> unanswered_;
};

// ---- Widgets ---------------------------------------------------------------

// The first widget under `root` (itself included) for which `match` holds.
GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
// The application window (a GtkApplicationWindow among the toplevels).
GtkWindow* applicationWindow();
WebKitWebView* webViewIn(GtkWindow* window);
GtkLabel* labelIn(GtkWindow* window);          // the first label of the window's overlay
GtkButton* buttonIn(GtkWindow* window);        // the first button of the window's overlay
bool visible(GtkWidget* widget);               // shown (the widget and all its ancestors)
// Renders the whole window (menu bar and content) as GTK draws it into a PNG
// file; false when that failed.
bool saveWindowPNG(GtkWindow* window, const std::filesystem::path& file);
// The primary and secondary texts of every message dialog on screen.
std::vector<std::pair<std::string, std::string>> messageDialogs();

// ---- Page ------------------------------------------------------------------

// Evaluates `script` in the page's main frame and waits for its value (null
// on an error or a value JSON cannot hold).
nlohmann::json evaluate(WebKitWebView* view, const std::string& script);
// A message to the page's process and its answer. What that process sent
// before the answer (script messages, policy requests, the extension's
// messages) has been handled once this returns: the proof that something it
// would have sent did not come.
void roundTrip(WebKitWebView* view);
// Waits until the frame clock has ticked `frames` times after a redraw was
// asked for: what was laid out has been drawn. False only on a hang.
bool waitForFramesDrawn(GtkWidget* widget, int frames = 2);

}  // namespace quintark::gui_test
