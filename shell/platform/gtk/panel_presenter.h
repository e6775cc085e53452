#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "shell/platform/panels.h"
#include "shell/platform/user_defaults.h"

typedef struct _GtkWindow GtkWindow;

namespace quintark::platform::gtk {

// Shows the open and save panels of a window. The product shows GTK file
// chooser dialogs, modal and transient for the window, which never block the
// main loop; a test program puts its own scripted answers in their place.
class PanelPresenter {
 public:
  virtual ~PanelPresenter() = default;

  // `completion` runs once, later, on the main thread.
  virtual void runOpenPanel(GtkWindow* parent, const OpenPanelOptions& options, OpenPanelCompletion completion) = 0;
  virtual void runSavePanel(GtkWindow* parent, const SavePanelOptions& options, SavePanelCompletion completion) = 0;
  // Ends every panel still shown on `parent` as its Cancel button would; each
  // completion runs, with absent, before this returns.
  virtual void cancelPanels(GtkWindow* parent) = 0;
};

// The product's panels: GtkFileChooserDialog. A save panel opens in the
// folder last used for a panel of its title, else the user's Downloads
// folder, else the home folder. The folders are kept in `folderMemory` (the
// user defaults) across launches; without it, for this process only.
std::shared_ptr<PanelPresenter> makeFileChooserPanels(std::shared_ptr<UserDefaults> folderMemory = nullptr);

}  // namespace quintark::platform::gtk
