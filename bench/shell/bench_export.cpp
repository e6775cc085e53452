// An IPA export through the shell's window against what it cannot avoid,
// side by side in one run, the sides alternating (needs a display;
// scripts/bench.sh runs it under Xvfb when there is none):
//   shell      the real window (GTK platform, WindowDelegate, the stand-in
//              engine) in this process, the save panel answered at once: from
//              the click on an export link in the page to the placement's
//              outcome on the main thread (staged, flushed, renamed into place,
//              the staging folder removed);
//   bare view  bare_download (one WebKitGTK view, nothing else) exporting the
//              same URL from its own engine: from the same click to WebKit's
//              end of the download, written straight to the destination;
//   cp+fsync   cp of a file of the same size, then fsync of the copy.
// Beside them, the longest gap between two turns of the shell's main loop (a
// 2 ms timer beating), over the whole export (the bare view's own is printed
// beside it: the transfer's stalls are WebKit's and the machine's) and from
// the transfer's end to 100 ms after the outcome (the placement: ours alone).
// Goals, per pair of rounds: shell <= 1.2 x bare view; the longest gap
// <= 50 ms, both over the whole export and from the transfer's end on. The
// ratio to cp+fsync is printed without a goal.
// QUINTARK_BENCH_ROUNDS sets the rounds (at least 5; 5),
// QUINTARK_BENCH_EXPORT_MB the export's size (100); QUINTARK_BENCH_VERBOSE=1
// prints each round of the shell (when the destination was granted, when the
// transfer ended, its longest gap and when it began).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "bench/common/judge.h"
#include "bench/common/running_engine.h"
#include "bench/common/spawn.h"
#include "shell/engine/engine_controller.h"
#include "shell/engine/engine_location.h"
#include "shell/platform/gtk/gtk_platform.h"
#include "shell/window/window_delegate.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/main_loop.h"
#include "tests/gui/sandbox.h"

namespace fs = std::filesystem;
using namespace quintark;

namespace {

const std::string kMacOS = QUINTARK_BUNDLE_MACOS;
constexpr double kHang = 600;

std::vector<std::string> environmentFor(const fs::path& data) {
  return bench::environmentWith({"QUINTARK_DATA_DIR=" + data.string(), "QUINTARK_ENGINE_FAULT=",
                                 "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"});
}

// The engine's export bytes (one mebibyte block repeated) are not needed for
// cp: any file of the size, written once and flushed, read from the cache.
void writeSource(const fs::path& file, std::uint64_t bytes) {
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream out(file, std::ios::binary);
  for (std::uint64_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
}

bool copyAndFlush(const fs::path& from, const fs::path& to) {
  bench::Child cp({"/bin/cp", from.string(), to.string()}, bench::environmentWith({}));
  if (cp.wait() != 0) return false;
  const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "bench_export needs a display (scripts/bench.sh runs it under xvfb-run)\n");
    return 1;
  }
  const int rounds = bench::roundsFromEnvironment(5);
  const char* megabytes = std::getenv("QUINTARK_BENCH_EXPORT_MB");
  const std::uint64_t bytes = (megabytes && *megabytes ? std::strtoull(megabytes, nullptr, 10) : 100) << 20;
  const std::string exportPath = "/api/export/large.ipa?bytes=" + std::to_string(bytes);

  bench::TempFolder temp;
  fs::create_directories(temp.path / "out");
  setenv("QUINTARK_DATA_DIR", (temp.path / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (temp.path / "config").c_str(), 1);
  setenv("QUINTARK_ENGINE_FAULT", "", 1);
  gui_test::allowRunningWithoutSandboxWhereItCannotWork();
  useShellExecutable(kMacOS + "/Quintark");
  writeSource(temp.path / "source.bin", bytes);

  bench::RunningEngine bareEngine(kMacOS, temp.path / "bare-data", environmentFor(temp.path / "bare-data"));
  std::vector<std::string> bareArguments{QUINTARK_BARE_DOWNLOAD, bareEngine.bootstrap, exportPath};
  for (int i = 0; i < rounds; ++i) bareArguments.push_back((temp.path / "out" / ("bare-" + std::to_string(i))).string());
  bench::Child bare(bareArguments, environmentFor(temp.path / "bare-data"));
  if (!bare.readLine() || !bare.output.starts_with("loaded")) {
    std::fprintf(stderr, "bench_export: bare view: %s\n", bare.output.c_str());
    return 1;
  }
  bare.output.clear();

  auto panels = std::make_shared<gui_test::ScriptedPanels>();
  platform::gtk::GtkPlatformOptions options;
  options.applicationID = "local.quintark.bench-export";
  options.panels = panels;
  options.webExtensionsDirectory = fs::path(QUINTARK_BUNDLE_MACOS "/web-extensions");
  options.infoPlist = fs::path(QUINTARK_BUNDLE_DIR "/Info.plist");
  options.userDefaultsFile = temp.path / "config" / "user-defaults.ini";
  std::unique_ptr<platform::Platform> platform = platform::gtk::createGtkPlatform(options);
  std::shared_ptr<EngineController> controller = EngineController::create();
  auto delegate = std::make_shared<WindowDelegate>(*platform, controller);
  platform->application().setDelegate(delegate);

  std::vector<double> shell, bareMs, copy, gaps, bareGaps, placementGaps;
  std::string failure;
  gui_test::runApplication(*platform, [&] {
    if (!gui_test::runUntil([&] { return delegate->loaded(); }, kHang)) {
      failure = "the shell's page never showed";
      return;
    }
    WebKitWebView* view = gui_test::webViewIn(gui_test::applicationWindow());
    int round = 0;
    const bool ran = bench::alternate(rounds, {
        [&] {
          const fs::path destination = temp.path / "out" / ("shell-" + std::to_string(round) + ".ipa");
          panels->saveAnswers.push_back(destination);
          // The main loop's heartbeat: the longest time between two turns.
          struct Beat {
            bench::Clock::time_point last = bench::Clock::now();
            bench::Clock::time_point first = last;
            double longest = 0;
            double at = 0;
            bool ended = false;          // the transfer has ended: the placement is under way
            double longestAfterEnd = 0;  // ... and the longest gap from then on
          } beat;
          const guint timer = g_timeout_add(2, [](gpointer data) -> gboolean {
            auto* b = static_cast<Beat*>(data);
            const auto now = bench::Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - b->last).count();
            if (b->ended) b->longestAfterEnd = std::max(b->longestAfterEnd, gap);
            if (gap > b->longest) {
              b->longest = gap;
              b->at = std::chrono::duration<double, std::milli>(b->last - b->first).count();
            }
            b->last = now;
            return G_SOURCE_CONTINUE;
          }, &beat);
          const auto begin = bench::Clock::now();
          webkit_web_view_evaluate_javascript(
              view,
              ("(() => { const a = document.createElement('a'); a.href = '" + exportPath +
               "'; a.download = ''; document.body.appendChild(a); a.click(); a.remove(); })()").c_str(),
              -1, nullptr, nullptr, nullptr, nullptr, nullptr);
          bench::Clock::time_point finished{}, granted{};
          const bool done = gui_test::runUntil([&] {
            if (granted == bench::Clock::time_point{} && !delegate->exports().empty()) granted = bench::Clock::now();
            if (finished == bench::Clock::time_point{} && (delegate->placementsInFlight() > 0 || fs::exists(destination))) {
              finished = bench::Clock::now();
              beat.ended = true;
            }
            return delegate->downloads().empty() && delegate->placementsInFlight() == 0 && fs::exists(destination);
          }, kHang);
          shell.push_back(bench::millisecondsSince(begin));
          // A few more turns after the outcome: nothing may stall right after it either.
          const auto outcome = bench::Clock::now();
          gui_test::runUntil([&] { return bench::Clock::now() - outcome > std::chrono::milliseconds(100); }, kHang);
          g_source_remove(timer);
          gaps.push_back(beat.longest);
          placementGaps.push_back(beat.longestAfterEnd);
          if (std::getenv("QUINTARK_BENCH_VERBOSE"))
            std::printf("  round %d: shell %.0f ms (destination at %.0f, transfer end at %.0f), longest gap %.0f ms "
                        "starting at %.0f ms\n", round, shell.back(),
                        std::chrono::duration<double, std::milli>(granted - begin).count(),
                        std::chrono::duration<double, std::milli>(finished - begin).count(), beat.longest, beat.at);
          if (!done || fs::file_size(destination) != bytes) return failure = "shell: the export was not saved", false;
          fs::remove(destination);
          ++round;
          return true;
        },
        [&] {
          ::kill(bare.pid, SIGUSR1);
          if (!bare.readLine() || !bare.output.starts_with("downloaded "))
            return failure = "bare view: " + bare.output, false;
          char* end = nullptr;
          bareMs.push_back(std::strtod(bare.output.c_str() + 11, &end));
          bareGaps.push_back(std::strtod(end, nullptr));
          bare.output.clear();
          return true;
        },
        [&] {
          const fs::path destination = temp.path / "out" / "copy";
          const auto begin = bench::Clock::now();
          if (!copyAndFlush(temp.path / "source.bin", destination)) return failure = "cp failed", false;
          copy.push_back(bench::millisecondsSince(begin));
          fs::remove(destination);
          return true;
        },
    });
    if (!ran && failure.empty()) failure = "a side failed";
    // The bare side's files go too (they are not needed after the round).
    for (const auto& entry : fs::directory_iterator(temp.path / "out")) fs::remove(entry.path());
  });
  controller->stop();
  controller->waitForStop(10);
  delegate.reset();
  platform.reset();
  bare.killGroup();
  bare.wait();
  if (!failure.empty()) {
    std::fprintf(stderr, "bench_export: %s\n", failure.c_str());
    return 1;
  }

  const double shellMs = bench::median(shell), bareMedian = bench::median(bareMs), copyMs = bench::median(copy);
  // Per-pair ratios: each round's shell export against the same round's
  // bare download and copy, which ran right beside it.
  std::vector<double> toBare, toCopy;
  for (std::size_t i = 0; i < shell.size(); ++i) {
    toBare.push_back(shell[i] / bareMs[i]);
    toCopy.push_back(shell[i] / copy[i]);
  }
  const auto [bareLow, bareHigh] = std::minmax_element(toBare.begin(), toBare.end());
  const auto [copyLow, copyHigh] = std::minmax_element(toCopy.begin(), toCopy.end());
  std::printf("median of %d rounds, %llu MiB export\n", rounds, static_cast<unsigned long long>(bytes >> 20));
  std::printf("  shell: click -> placed and flushed      %9.1f ms\n", shellMs);
  std::printf("  bare view: click -> download finished   %9.1f ms\n", bareMedian);
  std::printf("  cp + fsync                              %9.1f ms\n", copyMs);
  std::printf("  longest main-loop gap, shell / bare     %9.1f / %.1f ms (worst round)\n",
              *std::max_element(gaps.begin(), gaps.end()), *std::max_element(bareGaps.begin(), bareGaps.end()));
  std::printf("  longest main-loop gap from the transfer's end to 100 ms after the outcome %.1f ms (worst round)\n",
              *std::max_element(placementGaps.begin(), placementGaps.end()));
  std::printf("  shell / bare view, per pair             %9.2fx (%.2f to %.2f)\n", bench::median(toBare), *bareLow,
              *bareHigh);
  std::printf("  shell / cp+fsync, per pair              %9.2fx (%.2f to %.2f; no goal)\n", bench::median(toCopy),
              *copyLow, *copyHigh);
  bench::Verdicts verdicts;
  verdicts.atMost("shell export / bare view download (median per pair)", bench::median(toBare), 1.2);
  verdicts.atMost("longest main-loop gap during an export (worst round)", *std::max_element(gaps.begin(), gaps.end()),
                  50, " ms");
  verdicts.atMost("longest main-loop gap from the transfer's end on (worst round)",
                  *std::max_element(placementGaps.begin(), placementGaps.end()), 50, " ms");
  verdicts.summary();
  return 0;
}
