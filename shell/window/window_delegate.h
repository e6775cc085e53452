#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/common/launch_options.h"
#include "shell/engine/engine.h"
#include "shell/export/pending_export.h"
#include "shell/export/placement_worker.h"
#include "shell/platform/platform.h"
#include "shell/session/session_address.h"
#include "shell/common/window_error.h"
#include "shell/window/post_update.h"

namespace quintark {

// The shell's one delegate: application, window, web view (navigation and
// UI), every accepted download, and the page's script messages. Lives in a
// shared_ptr; every callback that may outlive it holds it weakly. Every
// method runs on the main thread, so no field is locked.
class WindowDelegate final : public std::enable_shared_from_this<WindowDelegate>,
                             public platform::AppDelegate,
                             public platform::WindowCloseDelegate,
                             public platform::NavigationDelegate,
                             public platform::UIDelegate,
                             public platform::DownloadDelegate,
                             public platform::ScriptMessageHandler {
 public:
  using DownloadID = const platform::Download*;

  // `platform` must outlive the delegate and every engine callback. `options`:
  // what the launch asked for once the trusted page is shown (post_update.h, ui_smoke.h).
  WindowDelegate(platform::Platform& platform, std::shared_ptr<Engine> engine, LaunchOptions options = {});

  // ---- Launch, launch screen, menu commands -----------------------------
  void applicationDidFinishLaunching() override;
  void openSettings() override;
  void openAccount() override;
  void about() override;
  void retryInterface();
  void showLaunchError();

  // ---- Quit approval and shutdown ---------------------------------------
  bool applicationShouldTerminateAfterLastWindowClosed() override;
  bool windowShouldClose() override;
  platform::TerminateReply applicationShouldTerminate() override;
  void applicationWillTerminate() override;

  // ---- Navigation and content policy ------------------------------------
  platform::NavigationPolicy decidePolicyForNavigationAction(const platform::NavigationAction& action) override;
  platform::NavigationPolicy decidePolicyForNavigationResponse(const platform::NavigationResponse& response) override;
  void didFinishNavigation() override;
  void didFailProvisionalNavigation(const platform::NavigationError& error) override;
  void webContentProcessDidTerminate() override;
  void createWebView(const platform::NavigationAction& action) override;
  std::vector<bool> decideContextMenu(const platform::ContextMenu& menu) override;  // context_menu.cpp

  // ---- Page bridge and open panels --------------------------------------
  void runOpenPanel(const platform::OpenPanelParameters& parameters, const platform::FrameInfo& initiatingFrame,
                    platform::OpenPanelCompletion completion) override;
  void didReceiveScriptMessage(const platform::ScriptMessage& message) override;

  // ---- Exports -----------------------------------------------------------
  void navigationActionDidBecomeDownload(const platform::NavigationAction& action,
                                         std::shared_ptr<platform::Download> download) override;
  void navigationResponseDidBecomeDownload(const platform::NavigationResponse& response,
                                           std::shared_ptr<platform::Download> download) override;
  void decideDestination(std::shared_ptr<platform::Download> download, const std::string& suggestedFilename,
                         platform::DestinationCompletion completion) override;
  bool willPerformHTTPRedirection(std::shared_ptr<platform::Download> download,
                                  const std::optional<std::string>& newRequestURL) override;
  void downloadDidFinish(std::shared_ptr<platform::Download> download) override;
  void downloadDidFail(std::shared_ptr<platform::Download> download, const platform::DownloadError& error) override;

  // ---- State, read-only (for the tests and the platform) ------------------
  const std::optional<SessionAddress>& session() const { return session_; }
  bool loaded() const { return loaded_; }
  bool everLoaded() const { return everLoaded_; }
  bool closing() const { return closing_; }
  bool closeCheckPending() const { return closeCheckPending_; }
  bool quitApproved() const { return quitApproved_; }
  const std::map<DownloadID, PendingExport>& exports() const { return exports_; }
  const std::map<DownloadID, std::shared_ptr<platform::Download>>& downloads() const { return downloads_; }
  // Finished exports whose placement has not reported yet.
  int placementsInFlight() const { return placementsInFlight_; }

 private:
  // Engine outcomes, already moved to the main thread.
  void engineReady(std::expected<SessionAddress, WindowError> outcome);
  void engineExited();
  bool engineRunning() const;
  void loadBootstrap();
  // The page request's limit has passed for load `attempt`.
  void pageLimitReached(std::uint64_t attempt);
  // The trusted document of finished load `load` has drawn (or waited long enough): shown.
  void showTrustedPage(std::uint64_t load);
  // What follows once the trusted page is shown: the ready file and the UI smoke run.
  void afterTrustedPageShown();
  // The UI smoke run (ui_smoke.cpp): the page check a while after each
  // trusted load, its results, then the end of the engine and the process.
  void scheduleUISmoke();
  void runUISmoke();
  void uiSmokeAnswered(const platform::ScriptResult& result);

  void decideCloseCheck(const std::shared_ptr<bool>& decided, bool active);

  void openFirmwarePanel();
  void firmwareChosen(const std::optional<std::vector<std::filesystem::path>>& chosen);

  void acceptDownload(const std::shared_ptr<platform::Download>& download);
  void saveDestinationChosen(const std::shared_ptr<platform::Download>& download,
                             const std::optional<std::filesystem::path>& chosen,
                             const platform::DestinationCompletion& completion);
  void exportPlaced(PlacementOutcome outcome);
  void showExportAlert(const char* informativeText);

  // The process-wide platform services (the application object, the main
  // queue, defaults, workspace), as the system would provide them.
  platform::Platform& platform_;

  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<platform::WebView> webView_;
  std::shared_ptr<platform::Label> status_;
  std::shared_ptr<platform::Button> retryButton_;
  std::optional<SessionAddress> session_;
  std::shared_ptr<Engine> engine_;
  const LaunchOptions launchOptions_;
  PostUpdateConfirmation postUpdate_;
  bool loaded_ = false;
  bool everLoaded_ = false;
  bool closing_ = false;
  bool closeCheckPending_ = false;
  bool quitApproved_ = false;
  // Loads of the bootstrap URL so far, and whether the last one still waits
  // for its page to be shown.
  std::uint64_t pageAttempt_ = 0;
  bool awaitingPage_ = false;
  // Finished loads of the trusted document (and failures since, which void
  // them), and the one shown.
  std::uint64_t trustedLoads_ = 0;
  std::uint64_t shownLoad_ = 0;
  std::map<DownloadID, PendingExport> exports_;
  std::map<DownloadID, std::shared_ptr<platform::Download>> downloads_;
  int placementsInFlight_ = 0;
  // Last, so that it goes first: its thread is joined, every finished export
  // placed, while the rest of the delegate is still whole.
  PlacementWorker placements_;
};

}  // namespace quintark
