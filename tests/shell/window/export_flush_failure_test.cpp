// An export whose file reached its place while the disk refused to confirm
// it (the folder flush after the rename fails with EIO), on the crash file
// system: the user hears that the export was saved without the disk's
// confirmation, never that saving failed, since the chosen file already
// holds the new export and its old content is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/window/window_fixture.h"
#include "tests/support/crash_fs.h"
#include "tests/support/files.h"

namespace quintark::window_test {
namespace {

namespace fs = std::filesystem;
using platform::FrameInfo;
using platform::NavigationAction;
using platform::NavigationType;
using quintark::testing::readFile;

const std::string kSaveUnconfirmed = "IPA сохранён, но система не подтвердила, что файл надёжно записан на диск.";

class ExportOnAFailingDisk : public WindowFixture {
 public:
  void SetUp() override {
    launch();
    showPage();
  }

  // The page exports, the user picks `destination`, the web engine writes `bytes`.
  std::shared_ptr<FakeDownload> exportTo(const fs::path& destination, const std::string& bytes) {
    auto download = webView().downloadFromAction(
        NavigationAction{kOrigin + "api/export/app.ipa", NavigationType::linkActivated, FrameInfo{true, kOrigin}, true},
        platform.main);
    download->requestDestination("app.ipa");
    window().answerSavePanel(destination);
    EXPECT_TRUE(download->destination);
    EXPECT_TRUE(download->writeData(bytes));
    return download;
  }
  // The download ends; the main thread waits for the placement worker's outcome.
  void finishAndPlace(FakeDownload& download) {
    download.finish();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      platform.main.runUntilIdle();
      if (delegate->placementsInFlight() == 0) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the placement never reported";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::vector<std::string> stagingLeft() {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(disk.path()))
      if (entry.path().filename().string().starts_with(".quintark-export-")) left.push_back(entry.path());
    return left;
  }

  quintark::testing::CrashFs disk;
};

TEST_F(ExportOnAFailingDisk, AFileInPlaceWhoseFolderFlushFailedIsReportedSavedButUnconfirmed) {
  struct Case {
    const char* what;
    bool existed;
  };
  for (const Case& c : {Case{"replacing a file", true}, Case{"under a new name", false}}) {
    SCOPED_TRACE(c.what);
    window().alerts.clear();
    const fs::path destination = disk / (std::string(c.what) + ".ipa");
    if (c.existed) quintark::testing::writeTextFile(destination, "old", 0644);
    disk.sync();
    auto download = exportTo(destination, "new export");
    disk.failFolderFlushes(true);
    finishAndPlace(*download);
    disk.failFolderFlushes(false);

    EXPECT_EQ(readFile(destination), "new export") << "the file is in place";
    ASSERT_EQ(window().alerts.size(), 1u);
    EXPECT_EQ(window().alerts[0].informativeText, kSaveUnconfirmed);
    EXPECT_TRUE(stagingLeft().empty());
    EXPECT_TRUE(delegate->downloads().empty());
    EXPECT_TRUE(delegate->exports().empty());
  }
}

}  // namespace
}  // namespace quintark::window_test
