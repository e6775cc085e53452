// Saving the page's IPA exports: the data is staged next to the chosen file
// and put in place only if the destination still holds what the user chose.
#include "shell/common/ascii.h"
#include "shell/export/export_files.h"
#include "shell/export/export_name.h"
#include "shell/export/export_placement.h"
#include "shell/export/file_identity.h"
#include "shell/window/window_delegate.h"

namespace quintark {

using namespace platform;

namespace {

constexpr const char* kSavePanelTitle = "Сохранить IPA";
constexpr const char* kStagedFileName = "download.ipa";

constexpr const char* kDestinationRefusedText = "Выберите другой файл для сохранения IPA.";
constexpr const char* kSaveFailedText = "Не удалось сохранить IPA. Повторите экспорт и выберите другой файл.";
constexpr const char* kDownloadFailedText =
    "Не удалось скачать IPA. Проверьте доступ к приложению и повторите сохранение.";
// The file is in place and the old one gone, but the disk did not confirm it:
// saying that saving failed would make the user believe the old file is still there.
constexpr const char* kSaveUnconfirmedText =
    "IPA сохранён, но система не подтвердила, что файл надёжно записан на диск.";

}  // namespace

void WindowDelegate::navigationActionDidBecomeDownload(const NavigationAction& action,
                                                       std::shared_ptr<Download> download) {
  if (session_ && (session_->owns(action.requestURL) || session_->ownsBlob(action.requestURL)))
    acceptDownload(download);
  else
    download->cancel();
}

void WindowDelegate::navigationResponseDidBecomeDownload(const NavigationResponse& response,
                                                         std::shared_ptr<Download> download) {
  if (session_ && session_->owns(response.url))
    acceptDownload(download);
  else
    download->cancel();
}

void WindowDelegate::acceptDownload(const std::shared_ptr<Download>& download) {
  downloads_[download.get()] = download;
  download->setDelegate(weak_from_this());
}

void WindowDelegate::decideDestination(std::shared_ptr<Download> download, const std::string& suggestedFilename,
                                       DestinationCompletion completion) {
  // The response is not looked at: everything rests on the name.
  const std::string name = lastPathComponent(suggestedFilename);
  if (!downloads_.contains(download.get()) || !acceptableExportName(name) || closing_) {
    completion(std::nullopt);
    return;
  }
  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  window_->runSavePanel(SavePanelOptions{kSavePanelTitle, name, FileTypeFilter{"ipa"}, true},
                        [weak, download, completion](std::optional<std::filesystem::path> chosen) {
                          std::shared_ptr<WindowDelegate> self = weak.lock();
                          if (!self) {
                            completion(std::nullopt);
                            return;
                          }
                          self->saveDestinationChosen(download, chosen, completion);
                        });
}

void WindowDelegate::saveDestinationChosen(const std::shared_ptr<Download>& download,
                                           const std::optional<std::filesystem::path>& chosen,
                                           const DestinationCompletion& completion) {
  if (!chosen || asciiLowercase(chosen->extension().string()) != ".ipa" || closing_) {
    completion(std::nullopt);
    return;
  }
  // The transfer may have ended while the panel was open; a staging
  // directory made now would never be cleaned up.
  if (!downloads_.contains(download.get())) {
    completion(std::nullopt);
    return;
  }
  std::expected<std::optional<FileIdentity>, WindowError> existing = regularFileIdentity(*chosen);
  if (!existing) {  // a link, a directory, another non-regular file, or unreadable
    completion(std::nullopt);
    showExportAlert(kDestinationRefusedText);
    return;
  }
  // What a crash or an earlier quit left in this folder goes first.
  removeAbandonedStagingDirectories(chosen->parent_path());
  std::expected<std::filesystem::path, WindowError> directory = createStagingDirectory(chosen->parent_path());
  if (!directory) {
    completion(std::nullopt);
    showExportAlert(kDestinationRefusedText);
    return;
  }
  PendingExport pending{*chosen, *directory / kStagedFileName, *directory, *existing};
  exports_[download.get()] = pending;
  completion(pending.temporary);
}

bool WindowDelegate::willPerformHTTPRedirection(std::shared_ptr<Download>,
                                                const std::optional<std::string>& newRequestURL) {
  return session_ && session_->owns(newRequestURL);
}

void WindowDelegate::downloadDidFinish(std::shared_ptr<Download> download) {
  auto entry = exports_.find(download.get());
  if (entry == exports_.end()) {  // no destination was ever granted
    downloads_.erase(download.get());
    return;
  }
  // The flush of a large file takes a while: the placement, and the removal
  // of the staging folder after it, run on the placement worker, and the
  // main thread only hears the outcome. The web engine is done with the
  // folder, so the entry leaves the tables now (termination's clean-up is
  // the worker's for it).
  const PendingExport pending = entry->second;
  downloads_.erase(download.get());
  exports_.erase(download.get());
  ++placementsInFlight_;
  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  MainThread& mainThread = platform_.mainThread();
  placements_.place(pending, [weak, &mainThread](PlacementOutcome outcome) {
    mainThread.dispatch([weak, outcome] {
      if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->exportPlaced(outcome);
    });
  });
}

void WindowDelegate::exportPlaced(PlacementOutcome outcome) {
  --placementsInFlight_;
  if (closing_) return;
  if (outcome == PlacementOutcome::notPlaced) showExportAlert(kSaveFailedText);
  if (outcome == PlacementOutcome::unconfirmed) showExportAlert(kSaveUnconfirmedText);
}

void WindowDelegate::downloadDidFail(std::shared_ptr<Download> download, const DownloadError& error) {
  if (auto entry = exports_.find(download.get()); entry != exports_.end()) {
    removeStagingDirectory(entry->second.directory);
    exports_.erase(entry);
  }
  downloads_.erase(download.get());
  if (!closing_ && error.code != kCancelledErrorCode) showExportAlert(kDownloadFailedText);
}

void WindowDelegate::showExportAlert(const char* informativeText) {
  if (window_) window_->showAlert(Alert{"Quintark", informativeText, {"OK"}});
}

}  // namespace quintark
