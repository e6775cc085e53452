// Open and save panels as GTK file chooser dialogs. They are modal and
// transient for the window and answer through their "response" signal, so the
// main loop keeps running while they are shown.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <map>
#include <string>

#include "shell/platform/gtk/dialog_shortcuts.h"
#include "shell/platform/gtk/panel_presenter.h"

namespace quintark::platform::gtk {

namespace {

// Only files whose name ends with ".<extension>", in any letter case.
void addTypeFilter(GtkFileChooser* chooser, const FileTypeFilter& type) {
  if (type.fileExtension.empty()) return;
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, ("*." + type.fileExtension).c_str());
  gtk_file_filter_add_suffix(filter, type.fileExtension.c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  gtk_file_chooser_set_filter(chooser, filter);
  g_object_unref(filter);
}

std::vector<std::filesystem::path> chosenPaths(GtkFileChooser* chooser) {
  std::vector<std::filesystem::path> paths;
  GListModel* files = gtk_file_chooser_get_files(chooser);
  const guint count = g_list_model_get_n_items(files);
  for (guint i = 0; i < count; ++i) {
    auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
    if (gchar* path = g_file_get_path(file)) {
      paths.emplace_back(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  g_object_unref(files);
  return paths;
}

// Answers exactly once: from the dialog's response, or unanswered (null
// chooser) if the dialog goes away without one (its window was destroyed).
using Reply = std::function<void(GtkFileChooser* chooser, bool accepted)>;

struct PendingPanel {
  Reply reply;
  bool answered = false;
};

void onResponse(GtkDialog* dialog, int response, gpointer) {
  auto* panel = static_cast<PendingPanel*>(g_object_get_data(G_OBJECT(dialog), "quintark-panel"));
  if (panel && !panel->answered) {
    panel->answered = true;
    gtk_widget_set_visible(GTK_WIDGET(dialog), FALSE);
    panel->reply(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// Every panel of `parent` that has not answered yet, as its Cancel button would.
void cancelPanelsOf(GtkWindow* parent) {
  std::vector<GtkWidget*> shown;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    auto* panel = static_cast<PendingPanel*>(g_object_get_data(G_OBJECT(window), "quintark-panel"));
    if (panel && !panel->answered && gtk_window_get_transient_for(window) == parent)
      shown.push_back(GTK_WIDGET(window));  // keeps the reference until answered
    else
      g_object_unref(window);
  }
  // Answered after the walk: each answer destroys its dialog.
  for (GtkWidget* dialog : shown) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_object_unref(dialog);
  }
}

void present(GtkWidget* dialog, Reply reply) {
  g_object_set_data_full(G_OBJECT(dialog), "quintark-panel", new PendingPanel{std::move(reply)},
                         [](gpointer data) {
                           auto* panel = static_cast<PendingPanel*>(data);
                           if (!panel->answered) panel->reply(nullptr, false);
                           delete panel;
                         });
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

GtkWidget* newChooser(GtkWindow* parent, const std::string& title, GtkFileChooserAction action,
                      const char* acceptLabel) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "Отмена", GTK_RESPONSE_CANCEL,
                                                  acceptLabel, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The user's quit reaches the application from the panel too; the
  // application's delegate then ends the panel.
  forwardQuitAccelerators(GTK_WINDOW(dialog), parent);
  return dialog;
}

// Where each panel, by its title, was last answered.
class PanelFolders {
 public:
  explicit PanelFolders(std::shared_ptr<UserDefaults> stored) : stored_(std::move(stored)) {}

  // The folder a panel opens in: its last one while that still is a folder,
  // else Downloads (when it exists), else home.
  std::filesystem::path initialFolder(const std::string& title) const {
    std::error_code error;
    if (std::optional<std::string> last = recall(title); last && std::filesystem::is_directory(*last, error))
      return *last;
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        downloads && std::filesystem::is_directory(downloads, error))
      return downloads;
    return g_get_home_dir();
  }

  void remember(const std::string& title, const std::filesystem::path& folder) {
    if (folder.empty()) return;
    memory_[title] = folder.string();
    if (stored_) stored_->setString(key(title), folder.string());
  }

 private:
  static std::string key(const std::string& title) { return "PanelFolder " + title; }
  std::optional<std::string> recall(const std::string& title) const {
    if (auto found = memory_.find(title); found != memory_.end()) return found->second;
    return stored_ ? stored_->stringForKey(key(title)) : std::nullopt;
  }

  std::shared_ptr<UserDefaults> stored_;
  std::map<std::string, std::string> memory_;
};

class FileChooserPanels final : public PanelPresenter {
 public:
  explicit FileChooserPanels(std::shared_ptr<UserDefaults> folderMemory)
      : folders_(std::make_shared<PanelFolders>(std::move(folderMemory))) {}

  void runOpenPanel(GtkWindow* parent, const OpenPanelOptions& options, OpenPanelCompletion completion) override {
    const GtkFileChooserAction action = options.canChooseDirectories && !options.canChooseFiles
                                            ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = newChooser(parent, options.title, action, "Открыть");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.allowsMultipleSelection);
    if (action == GTK_FILE_CHOOSER_ACTION_OPEN) addTypeFilter(chooser, options.allowedType);
    present(dialog, [completion = std::move(completion)](GtkFileChooser* self, bool accepted) {
      if (!self || !accepted) return completion(std::nullopt);
      completion(chosenPaths(self));
    });
  }

  void runSavePanel(GtkWindow* parent, const SavePanelOptions& options, SavePanelCompletion completion) override {
    GtkWidget* dialog = newChooser(parent, options.title, GTK_FILE_CHOOSER_ACTION_SAVE, "Сохранить");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
    // Like the system's panels: not the process's working folder, but where
    // the user last saved, or Downloads.
    GFile* folder = g_file_new_for_path(folders_->initialFolder(options.title).c_str());
    gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
    g_object_unref(folder);
    if (!options.initialName.empty()) gtk_file_chooser_set_current_name(chooser, options.initialName.c_str());
    addTypeFilter(chooser, options.allowedType);
    present(dialog, [completion = std::move(completion), folders = folders_, title = options.title](
                        GtkFileChooser* self, bool accepted) {
      if (!self || !accepted) return completion(std::nullopt);
      std::vector<std::filesystem::path> paths = chosenPaths(self);
      if (paths.empty()) return completion(std::nullopt);
      folders->remember(title, paths.front().parent_path());
      completion(paths.front());
    });
  }

  void cancelPanels(GtkWindow* parent) override { cancelPanelsOf(parent); }

 private:
  std::shared_ptr<PanelFolders> folders_;
};

}  // namespace

std::shared_ptr<PanelPresenter> makeFileChooserPanels(std::shared_ptr<UserDefaults> folderMemory) {
  return std::make_shared<FileChooserPanels>(std::move(folderMemory));
}

}  // namespace quintark::platform::gtk
