// Window mode's launch against what it cannot avoid, side by side in one run
// (needs a display; scripts/bench.sh runs it under Xvfb when there is none):
//   engine        the stand-in engine from spawn to its origin line;
//   bare view     bare_webview (one WebKitGTK view, nothing else) from spawn to
//                 the finished load of the same page (the bootstrap URL of an
//                 engine started beforehand, redirected to "/");
//   shell         "Quintark --post-update-ready" from spawn until its ready
//                 file appears (it is written when the trusted page has loaded).
// Goals: shell <= 1.05 x max(engine, bare view), the median of the ratios
// of the rounds (each round's sides ran one right after the other); once the
// page is shown (plus
// the same settling pause on both sides), the proportional set size (PSS) of
// the shell and its WebKit processes (the engine left out) <= 1.1 x that of
// the bare view and its WebKit processes.
// QUINTARK_BENCH_ROUNDS sets the rounds (at least 5; 7). QUINTARK_BENCH_MACOS
// points at another build's Contents/MacOS.
#include <dirent.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "bench/common/judge.h"
#include "bench/common/running_engine.h"
#include "bench/common/spawn.h"

namespace fs = std::filesystem;

namespace {

const std::string kMacOS = std::getenv("QUINTARK_BENCH_MACOS") ? std::getenv("QUINTARK_BENCH_MACOS")
                                                                : QUINTARK_BUNDLE_MACOS;
const std::string kBareView = QUINTARK_BARE_WEBVIEW;
constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr auto kLimit = std::chrono::seconds(60);

std::vector<std::string> environmentFor(const fs::path& data) {
  return bench::environmentWith({"QUINTARK_DATA_DIR=" + data.string(), "QUINTARK_ENGINE_FAULT=",
                                 "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"});
}

struct ProcessInfo {
  pid_t parent = 0;
  std::string name;
};

std::map<pid_t, ProcessInfo> processTable() {
  std::map<pid_t, ProcessInfo> table;
  DIR* proc = ::opendir("/proc");
  if (!proc) return table;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string text;
    try {  // a process that ends meanwhile makes the read fail (ESRCH), which libstdc++ throws
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      text.assign(std::istreambuf_iterator<char>(stat), {});
    } catch (const std::exception&) {
      continue;
    }
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    table[pid] = {parent, text.substr(open + 1, close - open - 1)};
  }
  ::closedir(proc);
  return table;
}

double pssKiB(pid_t pid) {
  try {  // as above: the process may end while it is read
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double value = 0;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> value;
        return value;
      }
      rollup.ignore(1 << 12, '\n');
    }
  } catch (const std::exception&) {
  }
  return 0;
}

// PSS of `root` and its descendants, leaving out the engine; per process name.
std::map<std::string, double> treePss(pid_t root) {
  const auto table = processTable();
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, info] : table)
      if (tree.contains(info.parent) && tree.insert(pid).second) grew = true;
  }
  std::map<std::string, double> byName;
  for (pid_t pid : tree) {
    const auto found = table.find(pid);
    const std::string name = found == table.end() ? "?" : found->second.name;
    if (name.starts_with("QuintarkEngine")) continue;
    byName[name] += pssKiB(pid) / 1024.0;
  }
  return byName;
}

double total(const std::map<std::string, double>& byName) {
  double sum = 0;
  for (const auto& [name, mib] : byName) sum += mib;
  return sum;
}

void printMemory(const char* title, const std::map<std::string, double>& byName) {
  std::printf("  %-12s", title);
  for (const auto& [name, mib] : byName) std::printf(" %s %.1f MiB;", name.c_str(), mib);
  std::printf(" total %.1f MiB\n", total(byName));
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "bench_launch needs a display (scripts/bench.sh runs it under xvfb-run)\n");
    return 1;
  }
  const int rounds = bench::roundsFromEnvironment(7);
  std::vector<double> engine, bare, shell, barePss, shellPss;
  std::map<std::string, double> lastBare, lastShell;
  std::string failure;

  const bool ran = bench::alternate(rounds, {
      [&] {
        bench::TempFolder temp;
        bench::Child child({kMacOS + "/QuintarkEngine", "--no-open", "--port", "0"}, environmentFor(temp.path));
        if (!child.readLine()) return failure = "engine: " + child.output, false;
        engine.push_back(bench::millisecondsSince(child.begin));
        child.killGroup(SIGTERM);
        child.wait();
        return true;
      },
      [&] {
        bench::TempFolder temp;
        bench::RunningEngine server(kMacOS, temp.path, environmentFor(temp.path));
        bench::Child view({kBareView, server.bootstrap}, environmentFor(temp.path));
        if (!view.readLine() || !view.output.starts_with("loaded")) return failure = "bare view: " + view.output, false;
        bare.push_back(bench::millisecondsSince(view.begin));
        std::this_thread::sleep_for(kSettle);
        lastBare = treePss(view.pid);
        barePss.push_back(total(lastBare));
        view.killGroup();
        view.wait();
        return true;
      },
      [&] {
        bench::TempFolder temp;
        const fs::path job = temp.path / "update-00112233445566778899aabbccddeeff";
        fs::create_directory(job);
        const fs::path ready = job / "ready.json";
        bench::Child app({kMacOS + "/Quintark", "--post-update-ready", ready.string()}, environmentFor(temp.path / "data"));
        // Polled: the benchmark's own wait may cost up to a millisecond.
        while (!fs::exists(ready)) {
          if (bench::millisecondsSince(app.begin) > std::chrono::duration<double, std::milli>(kLimit).count())
            return failure = "shell: no ready file", false;
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        shell.push_back(bench::millisecondsSince(app.begin));
        std::this_thread::sleep_for(kSettle);
        lastShell = treePss(app.pid);
        shellPss.push_back(total(lastShell));
        app.killGroup(SIGTERM);
        app.wait();
        return true;
      },
  });
  if (!ran) {
    std::fprintf(stderr, "bench_launch: %s\n", failure.c_str());
    return 1;
  }

  const double engineMs = bench::median(engine), bareMs = bench::median(bare), shellMs = bench::median(shell);
  std::printf("median of %d rounds, wall time from spawn\n", rounds);
  std::printf("  engine start -> origin line        %8.1f ms\n", engineMs);
  std::printf("  bare view start -> page loaded     %8.1f ms\n", bareMs);
  std::printf("  shell start -> trusted page loaded %8.1f ms\n", shellMs);
  std::printf("PSS once the page is shown (last round, per process name; median total below)\n");
  printMemory("bare view", lastBare);
  printMemory("shell", lastShell);
  std::vector<double> perRound;
  for (std::size_t i = 0; i < shell.size(); ++i) perRound.push_back(shell[i] / std::max(engine[i], bare[i]));
  const auto [low, high] = std::minmax_element(perRound.begin(), perRound.end());
  std::printf("  shell / max(engine, bare view), per round %.3fx (%.3f to %.3f)\n", bench::median(perRound), *low,
              *high);
  bench::Verdicts verdicts;
  verdicts.atMost("shell launch / max(engine start, bare view load)", bench::median(perRound), 1.05);
  verdicts.atMost("shell PSS / bare view PSS", bench::median(shellPss) / bench::median(barePss), 1.1);
  verdicts.summary();
  return 0;
}
