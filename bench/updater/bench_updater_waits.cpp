// How soon the updater's waits notice what they wait for, measured on a real
// "--apply" of a real update (the test build of the updater, the stand-in
// macOS tools, a stand-in old version and a stand-in new version):
//   old version's exit  -> new version's start  (the process-exit wait, then
//                          the destination check, the swap and the start)
//   ready file in place -> the result line      (the ready-file wait, then the
//                          hand-over and the result file)
// Each moment is taken with the same monotonic clock in the process it
// concerns. The new version's executable is a copy of a tiny C program
// (stand_in_new_version.c), started directly as the real one is; its stamp
// file comes through the environment the updater hands on.
//
//   bench_updater_waits [--updater PATH] [--rounds N]
//
// The same two waits are also measured alone, in this process (waitOld and
// waitForReadyFile against a child that exits and a file renamed into place),
// since on a real "--apply" the first figure also holds the destination check
// the updater must make after the wait (a tool run: here the PlistBuddy
// stand-in, a shell script).
//
// Goal for each: median at most 10 ms. Rounds: at least 5.
//
// The old version's exit is the moment this process kills it (the clock is
// read right before the kill, so the updater's own wake-up counts), and the
// ready file's moment is its rename, stamped by the new version right before
// the call.
//
// Beside the two gaps, their floor, measured on the same file system: what
// the protocol truly needs in each gap.
//   exit -> start:   the install record made durable before anything moves
//                    (its data flushed, renamed, its folder flushed) and one
//                    bare start of the same tiny program
//   ready -> result: the two wake-ups the gap holds (the updater woken by the
//                    ready file, this process by the result line): a pipe
//                    round trip between two processes, then the result file
//                    made durable (data flushed, renamed, folder flushed)
// A flush costs what the file system has pending at that moment (the first
// one after "--apply" has read and checked the candidate commits all of it),
// so each floor is measured in a round of its own, set up exactly as a gap
// round and taken at the same moment: the exit floor in place of the old
// version's exit (which follows it), the result floor as long after the
// round's last flush as the ready file comes after the new version's start.
// Gap and floor rounds alternate, each pair in turn order (--rounds counts
// pairs); each pair gives a ratio, gap over floor, and the report shows their
// median and spread.
// Goal: each gap's median per-pair ratio at most 1.2.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/updater/support/fake_bundle.h"
#include "tests/updater/support/files.h"
#include "tests/updater/support/run_program.h"
#include "tests/updater/support/signed_release.h"
#include "updater/install/ready.h"
#include "updater/install/wait_old.h"

extern char** environ;

namespace {

using namespace updater::testing;
constexpr double kGoalMs = 10.0;
// Names the stamp file for the stand-in new version.
constexpr const char* kStampVariable = "QUINTARK_BENCH_STAMPS";

long long nowNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

pid_t spawn(std::vector<std::string> argv, int outFd, const std::vector<std::string>& extraEnvironment) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) ::posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

long long stamp(const std::string& file, const std::string& word) {
  std::ifstream in(file);
  for (std::string w; in >> w;) {
    long long value = 0;
    in >> value;
    if (w == word) return value;
  }
  return -1;
}

// One small record made durable as the updater makes its job files: data to
// a ".part", flushed, renamed into place, the folder flushed.
void durableRecord(const std::string& folder, const char* name, std::size_t bytes) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string part = std::string(name) + ".part";
  const int fd = ::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const std::string text(bytes, 'x');
  if (dir < 0 || fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0 || ::renameat(dir, part.c_str(), dir, name) != 0 || ::fsync(dir) != 0) {
    std::fprintf(stderr, "durable record failed\n");
    std::exit(1);
  }
  ::close(dir);
}

// The floor of the exit -> start gap, in a round's job folder at the moment
// its old version would exit: the install record, then a bare start of the
// tiny new version, timed to the moment it notes its own start.
double exitToStartFloor(const std::string& jobFolder) {
  const std::string stampFile = jobFolder + "/floor-stamps";
  const long long begun = nowNs();
  durableRecord(jobFolder, "floor-journal.json", 400);
  const pid_t pid = spawn({STAND_IN_NEW_VERSION, "--post-update-ready", jobFolder + "/floor-ready.json"}, -1,
                          {std::string(kStampVariable) + "=" + stampFile});
  long long started = -1;
  for (int i = 0; i < 10000 && started < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = stamp(stampFile, "start");
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return started < 0 ? -1 : static_cast<double>(started - begun) / 1e6;
}

// The floor of the ready -> result gap, in a round's job folder: a byte to a
// waiting process and back (the gap's two wake-ups), then the result file
// made durable.
double readyToResultFloor(const std::string& jobFolder) {
  int there[2], back[2];
  if (::pipe(there) != 0 || ::pipe(back) != 0) std::exit(1);
  const pid_t echo = ::fork();
  if (echo == 0) {
    char byte = 0;
    if (::read(there[0], &byte, 1) == 1 && ::write(back[1], &byte, 1) == 1) ::_exit(0);
    ::_exit(1);
  }
  ::close(there[0]);
  ::close(back[1]);
  // Let the echo process be asleep in its read, as the updater is in its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long long begun = nowNs();
  char byte = 'x';
  if (::write(there[1], &byte, 1) != 1 || ::read(back[0], &byte, 1) != 1) std::exit(1);
  durableRecord(jobFolder, "floor-result.json", 200);
  const long long ended = nowNs();
  ::close(there[1]);
  ::close(back[0]);
  int status = 0;
  ::waitpid(echo, &status, 0);
  return static_cast<double>(ended - begun) / 1e6;
}

struct Round {
  double exitToStartMs = -1;
  double readyToResultMs = -1;
  double exitToStartFloorMs = -1;
  double readyToResultFloorMs = -1;
};

// What a round measures: the two gaps, or their floors.
enum class Measure { gaps, floors };

// How long the stand-in new version waits before its ready file
// (stand_in_new_version.c).
constexpr auto kNewVersionPause = std::chrono::milliseconds(300);

Round oneRound(const std::string& updaterPath, Measure measure) {
  ReleaseScenario scenario;
  const std::string launchLog = scenario.root() + "/launches.log";
  const std::string toolLog = scenario.root() + "/tools.log";
  const std::string stampFile = scenario.root() + "/stamps";
  FakeApp old;
  old.version = "1.3.4";
  old.behaviour = AppBehaviour::exits;
  makeFakeApp(scenario.destination, old, launchLog);

  const std::string folder = scenario.root() + "/image-source";
  const std::string bundle = folder + "/Quintark.app";
  makeFakeApp(bundle, FakeApp{}, launchLog);
  std::filesystem::copy_file(STAND_IN_NEW_VERSION, bundle + "/Contents/MacOS/Quintark",
                             std::filesystem::copy_options::overwrite_existing);
  signBundle(bundle);
  makeTestImage(folder, scenario.root() + "/built.dmg");
  scenario.setArtifact(readFile(scenario.root() + "/built.dmg"), releaseUrl("Quintark", "1.4.0", "macOS-x86_64.dmg"));

  // The old version: a process of ours that ends when we kill it.
  const pid_t oldPid = spawn({"/bin/sleep", "600"}, -1, {});
  scenario.plan["pids"] = {oldPid};
  scenario.writePlan();
  const ProgramRun prepared = runProgram({updaterPath, "--prepare", scenario.planPath, "--quiet"});
  if (prepared.exitStatus != 0) {
    std::fprintf(stderr, "prepare failed: %s\n", prepared.out.c_str());
    std::exit(1);
  }

  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  const pid_t updaterPid =
      spawn({updaterPath, "--apply", scenario.planPath, "--quiet"}, out[1],
            {"QUINTARK_TEST_TOOL_LOG=" + toolLog, std::string(kStampVariable) + "=" + stampFile});
  ::close(out[1]);
  // The last tool runs just before the wait for the old version; give the
  // updater a moment to be inside that wait.
  while (!exists(toolLog) || readFile(toolLog).find("lipo ") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Round round;
  if (measure == Measure::floors) round.exitToStartFloorMs = exitToStartFloor(scenario.jobDirectory);
  // The exit's moment is the kill's: the updater may wake before this
  // process has reaped the old version.
  const long long exited = nowNs();
  ::kill(oldPid, SIGKILL);
  int status = 0;
  ::waitpid(oldPid, &status, 0);

  std::string line;
  char buffer[4096];
  for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(n));
  }
  const long long resulted = nowNs();
  ::close(out[0]);
  ::waitpid(updaterPid, &status, 0);

  const long long started = stamp(stampFile, "start");
  const long long ready = stamp(stampFile, "ready");
  const bool confirmed = ready > 0 && line.find("\"ok\":true") != std::string::npos;
  if (measure == Measure::gaps) {
    if (started > 0) round.exitToStartMs = static_cast<double>(started - exited) / 1e6;
    if (confirmed) round.readyToResultMs = static_cast<double>(resulted - ready) / 1e6;
  }
  killLaunched(launchLog);
  if (const long long newPid = stamp(stampFile, "pid"); newPid > 1) ::kill(static_cast<pid_t>(newPid), SIGKILL);
  if (measure == Measure::floors && confirmed) {
    std::this_thread::sleep_for(kNewVersionPause);
    round.readyToResultFloorMs = readyToResultFloor(scenario.jobDirectory);
  }
  return round;
}

// waitOld on a child of ours that is killed (and reaped) 100 ms later, timed
// from the kill: the wait may wake before the killer has even reaped it.
double waitOldAlone() {
  const pid_t pid = spawn({"/bin/sleep", "600"}, -1, {});
  long long exited = 0;
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    exited = nowNs();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  });
  const bool ok = updater::waitOld({pid}, std::chrono::seconds(10)).has_value();
  const long long returned = nowNs();
  killer.join();
  return ok ? static_cast<double>(returned - exited) / 1e6 : -1;
}

// waitForReadyFile on a file renamed into place 100 ms later.
double waitReadyAlone() {
  TempDir dir;
  const std::string path = (dir.path() / "ready.json").string();
  long long placed = 0;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ofstream(path + ".tmp") << R"({"version":"1.4.0"})";
    std::filesystem::rename(path + ".tmp", path);
    placed = nowNs();
  });
  const bool ok = updater::waitForReadyFile(path, "1.4.0", std::chrono::seconds(10)).has_value();
  const long long returned = nowNs();
  writer.join();
  return ok ? static_cast<double>(returned - placed) / 1e6 : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// Each pair's gap over its own floor; the median of those ratios is judged,
// the spread (lowest, quartiles, highest) shown beside it.
void reportAgainstFloor(const char* what, const std::vector<double>& gaps, const std::vector<double>& floors) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < gaps.size() && i < floors.size(); ++i) {
    if (gaps[i] > 0 && floors[i] > 0) ratios.push_back(gaps[i] / floors[i]);
  }
  std::printf("%-40s per pair:", what);
  for (double r : ratios) std::printf(" %.2f", r);
  std::printf("\n");
  if (ratios.empty()) {
    std::printf("%-40s no complete pair: missed\n", what);
    return;
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  const auto at = [&](double q) { return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5)]; };
  const double ratio = median(ratios);
  const bool complete = ratios.size() == gaps.size();
  std::printf("%-40s median ratio %.3fx (min %.2f, quartiles %.2f-%.2f, max %.2f), goal <= 1.2x: %s\n", what, ratio,
              sorted.front(), at(0.25), at(0.75), sorted.back(), complete && ratio <= 1.2 ? "met" : "missed");
}

void report(const char* what, const std::vector<double>& values) {
  std::printf("%-40s", what);
  for (double v : values) std::printf(" %7.2f", v);
  const double m = median(values);
  const bool complete = std::none_of(values.begin(), values.end(), [](double v) { return v < 0; });
  std::printf("   median %.2f ms, goal <= %.0f ms: %s\n", m, kGoalMs, complete && m <= kGoalMs ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  std::string updaterPath = UPDATER_FOR_BENCH;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--updater") updaterPath = argv[i + 1];
    if (flag == "--rounds") rounds = std::max(5, std::atoi(argv[i + 1]));
  }
  std::printf("updater: %s, %d rounds (ms each)\n", updaterPath.c_str(), rounds);
  std::vector<double> waitOldMs, waitReadyMs;
  for (int i = 0; i < rounds; ++i) {
    waitOldMs.push_back(waitOldAlone());
    waitReadyMs.push_back(waitReadyAlone());
  }
  report("waitOld: exit -> return", waitOldMs);
  report("waitReady: file in place -> return", waitReadyMs);
  std::vector<double> exitToStart, readyToResult, exitToStartFloors, readyToResultFloors;
  for (int i = 0; i < rounds; ++i) {
    const bool gapsFirst = i % 2 == 0;
    const Round first = oneRound(updaterPath, gapsFirst ? Measure::gaps : Measure::floors);
    const Round second = oneRound(updaterPath, gapsFirst ? Measure::floors : Measure::gaps);
    const Round& gaps = gapsFirst ? first : second;
    const Round& floors = gapsFirst ? second : first;
    exitToStart.push_back(gaps.exitToStartMs);
    readyToResult.push_back(gaps.readyToResultMs);
    exitToStartFloors.push_back(floors.exitToStartFloorMs);
    readyToResultFloors.push_back(floors.readyToResultFloorMs);
  }
  report("old version's exit -> new version's start", exitToStart);
  report("  its durability floor", exitToStartFloors);
  report("ready file in place -> result line", readyToResult);
  report("  its durability floor", readyToResultFloors);
  reportAgainstFloor("exit -> start against its floor", exitToStart, exitToStartFloors);
  reportAgainstFloor("ready -> result against its floor", readyToResult, readyToResultFloors);
  return 0;
}
