// Exports and links of the engine's page in the real window, the ways real
// pages make them: a plain attachment link, a link that goes out through a
// redirect, and an export from memory through a link never put into the page.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/gui/window_fixture.h"

namespace quintark::gui_test {
namespace {

namespace fs = std::filesystem;

const std::string kLaunchError = "Не удалось открыть Quintark.\nЗакройте приложение и попробуйте ещё раз.";

using DownloadWindowTest = WindowFixture;

TEST_F(DownloadWindowTest, APlainAttachmentLinkBecomesADownloadAndTheBridgeStillTrustsThePage) {
  const fs::path firmware = dir.path() / "iPhone.ipsw";
  std::ofstream(firmware) << "firmware";
  launch([&] {
    waitForPage();
    // No download attribute: the response's attachment makes it a download.
    // The user cancels the save panel (no scripted answer).
    evaluate(view(), "document.getElementById('qk-export-plain').click()");
    ASSERT_TRUE(runUntil([&] { return panels->saveRequests.size() == 1 && delegate->downloads().empty(); }, kHang));
    EXPECT_EQ(panels->saveRequests[0].initialName, "Sample.ipa");
    EXPECT_TRUE(pageShown());
    EXPECT_EQ(webkit_web_view_get_uri(view()), origin());

    // Every page request still counts as the trusted page's.
    evaluate(view(), "qkShowSettings(); document.querySelector('input[name=theme][value=dark]').click()");
    ASSERT_TRUE(runUntil([&] { return storedAppearance() == "dark"; }, kHang)) << "themeChanged was dropped";

    panels->openAnswers.push_back(std::vector<fs::path>{firmware});
    evaluate(view(), "document.getElementById('qk-settings-dialog').close();"
                     "document.getElementById('qk-choose-firmware').click()");
    ASSERT_TRUE(runUntil([&] { return evaluate(view(), "document.getElementById('firmware-path').value") ==
                                      firmware.string(); }, kHang))
        << "chooseFirmware was dropped";

    evaluate(view(), "document.getElementById('ipa-input').click()");
    ASSERT_TRUE(runUntil([&] { return panels->openRequests.size() == 2; }, kHang)) << "the file input got no panel";

    evaluate(view(), "document.getElementById('qk-help-link').click()");
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }, kHang)) << "the help link stayed shut";
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"});
  });
}

TEST_F(DownloadWindowTest, AHelpLinkRedirectedOutsideOpensTheBrowserAndKeepsThePage) {
  launch([&] {
    waitForPage();
    evaluate(view(), "document.getElementById('qk-help-redirect').click()");
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }, kHang));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"});
    // WebKit reports the interruption of the load our decision cancelled
    // before it answers a later script.
    roundTrip();
    roundTrip();
    EXPECT_TRUE(pageShown());
    EXPECT_NE(gtk_label_get_text(labelIn(applicationWindow())), kLaunchError);
    EXPECT_EQ(webkit_web_view_get_uri(view()), origin());
  });
}

TEST_F(DownloadWindowTest, AnExportFromMemoryThroughADetachedLinkIsSaved) {
  const fs::path destination = dir.path() / "Из памяти.ipa";
  panels->saveAnswers.push_back(destination);
  launch([&] {
    waitForPage();
    evaluate(view(), "document.getElementById('qk-export-blob').click()");
    ASSERT_TRUE(runUntil([&] {
      return fs::exists(destination) && delegate->downloads().empty() && delegate->placementsInFlight() == 0;
    }, kHang))
        << "the export was cancelled";
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].initialName, "Sample.ipa");
    EXPECT_TRUE(readFile(destination).starts_with("PK\x03\x04"));
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(messageDialogs().empty());
  });
}

TEST_F(DownloadWindowTest, ADetachedLinkInASubFrameCannotExportFromMemory) {
  launch([&] {
    waitForPage();
    // The frame's own document makes the same export: its report names the
    // frame it came from, which is not the trusted document.
    evaluate(view(),
             "(() => { const w = document.getElementById('qk-news-frame').contentWindow;"
             " const url = w.URL.createObjectURL(new w.Blob(['PK'])); const a = w.document.createElement('a');"
             " a.href = url; a.download = 'Frame.ipa'; a.click(); return url; })()");
    // The main document then exports for real; only that one reaches a panel.
    evaluate(view(), "document.getElementById('qk-export-blob').click()");
    ASSERT_TRUE(runUntil([&] { return panels->saveRequests.size() == 1 && delegate->downloads().empty(); }, kHang));
    EXPECT_EQ(panels->saveRequests[0].initialName, "Sample.ipa");
  });
}

// The page beats: it changes its title every few milliseconds, and each
// change reaches the window's main loop. The heartbeats of a large export's
// end (the flush of the whole file, its placement and the staging folder's
// removal) come no further apart than a frame or two: none of that work runs
// on the main loop.
TEST_F(DownloadWindowTest, TheMainLoopKeepsBeatingWhileALargeExportIsFlushedAndPlaced) {
  constexpr std::uint64_t kBytes = 192ull << 20;  // its flush alone takes far longer than a frame
  constexpr double kLongestGapMs = 50;
  const fs::path destination = dir.path() / "Large.ipa";
  panels->saveAnswers.push_back(destination);
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> beats;
  launch([&] {
    waitForPage();
    const gulong beat = g_signal_connect_swapped(view(), "notify::title", G_CALLBACK(+[](gpointer data) {
      static_cast<std::vector<Clock::time_point>*>(data)->push_back(Clock::now());
    }), &beats);
    evaluate(view(), "let n = 0; setInterval(() => { document.title = 'beat ' + (++n); }, 4); true");
    evaluate(view(), "const a = document.createElement('a'); a.href = '/api/export/large.ipa?bytes=" +
                         std::to_string(kBytes) + "'; a.download = ''; document.body.appendChild(a); a.click(); true");
    // The transfer ends: WebKit reports it, and the export leaves the tables.
    ASSERT_TRUE(runUntil([&] { return delegate->placementsInFlight() > 0 || fs::exists(destination); }, kHang))
        << "the export never finished";
    const Clock::time_point finished = Clock::now();
    ASSERT_TRUE(runUntil([&] { return delegate->placementsInFlight() == 0; }, kHang));
    const Clock::time_point placed = Clock::now();
    // A few more beats after the outcome: nothing stalls after it either.
    const std::size_t before = beats.size();
    ASSERT_TRUE(runUntil([&] { return beats.size() >= before + 10; }, kHang));
    g_signal_handler_disconnect(view(), beat);

    EXPECT_EQ(fs::file_size(destination), kBytes);
    EXPECT_TRUE(messageDialogs().empty());
    double longest = 0;
    for (std::size_t i = 1; i < beats.size(); ++i) {
      if (beats[i] < finished) continue;
      longest = std::max(longest, std::chrono::duration<double, std::milli>(beats[i] - beats[i - 1]).count());
    }
    std::printf("[heartbeat] placement %.0f ms, longest gap from the transfer's end on %.1f ms\n",
                std::chrono::duration<double, std::milli>(placed - finished).count(), longest);
    EXPECT_LE(longest, kLongestGapMs) << "the main loop stalled during or after the placement";
  });
}

// The system ends the session (a logout's SIGTERM, a terminal's SIGINT or
// SIGHUP) right after a theme change and while an export is on its way: the
// shell quits in order through its event loop, with no question asked.
TEST_F(DownloadWindowTest, EndSignalsQuitInOrderWithTheSettingStoredAndNoStagingLeft) {
  setenv("QUINTARK_ENGINE_FAULT", "export-slow", 1);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const fs::path folder = dir.path() / ("exports-" + std::to_string(signal));
    fs::create_directories(folder);
    panels->saveAnswers.push_back(folder / "Export.ipa");
    fs::remove(defaultsFile());
    bool shellWaitedForTheEngine = false;
    launch([&] {
      waitForPage();
      evaluate(view(), "document.getElementById('qk-export-ipa').click()");
      ASSERT_TRUE(runUntil([&] { return !delegate->exports().empty(); }, kHang)) << "the export never started";
      evaluate(view(), "qkShowSettings(); document.querySelector('input[name=theme][value=dark]').click()");
      ASSERT_TRUE(runUntil([&] { return storedAppearance() == "dark"; }, kHang)) << "themeChanged was dropped";
      engine->beforeWait = [&] { shellWaitedForTheEngine = true; };
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      waitForQuit();
      EXPECT_TRUE(shellWaitedForTheEngine);
      EXPECT_FALSE(controller->isRunning()) << "the engine outlived the quit";
    });
    EXPECT_NE(readFile(defaultsFile()).find("QuintarkAppearance=dark\n"), std::string::npos)
        << "the theme was lost";
    for (const auto& entry : fs::directory_iterator(folder))
      ADD_FAILURE() << "left behind: " << entry.path().filename();
    EXPECT_TRUE(messageDialogs().empty());
  }
}

}  // namespace
}  // namespace quintark::gui_test
