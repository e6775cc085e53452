#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "tests/updater/support/errors.h"
#include "tests/updater/support/files.h"
#include "tests/updater/support/run_program.h"
#include "updater/install/ready.h"
#include "updater/install/wait_old.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::writeFile;

using Clock = std::chrono::steady_clock;

constexpr auto kNoConfirmation = ErrorCode::noConfirmation;
constexpr auto kWrongConfirmation = ErrorCode::wrongConfirmation;

std::optional<ErrorCode> waitFor(const std::string& path, std::chrono::milliseconds limit) {
  return testing::codeOf(waitForReadyFile(path, "1.4.0", limit));
}

// Gone, or exited and waiting to be reaped by its parent.
bool hasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(WaitOld, ReturnsOnceEveryProcessHasExited) {
  // Taken before the second-long process starts, so it cannot end sooner.
  const auto start = Clock::now();
  const pid_t first = testing::startShortLivedProcess(1.0);
  const pid_t second = testing::startShortLivedProcess(0.2);
  ASSERT_TRUE(waitOld({first, second}, 60s));
  EXPECT_GE(Clock::now() - start, 1s);
  EXPECT_TRUE(hasEnded(first)) << "no longer runs (gone, or exited and not yet reaped)";
}

// The old version has ended once it has exited, whether or not its parent
// has reaped it yet (until then it still answers the probe).
TEST(WaitOld, AnExitedProcessNotYetReapedHasEnded) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0) << "exited, left unreaped";
  const auto waited = waitOld({child}, 60s);
  EXPECT_TRUE(waited) << waited.error().text();
  ::waitpid(child, nullptr, 0);
}

TEST(WaitOld, GivesUpAtTheLimitWhileAProcessLives) {
  const auto start = Clock::now();
  const auto waited = waitOld({::getpid()}, 600ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code, ErrorCode::stillRunning);
  EXPECT_GE(Clock::now() - start, 600ms);
}

TEST(WaitOld, OneLimitCoversTheWholeList) {
  // A limit per listed process would wait five times as long.
  const pid_t first = testing::startShortLivedProcess(0.8);
  const auto start = Clock::now();
  EXPECT_FALSE(waitOld({first, ::getpid(), ::getpid(), ::getpid(), ::getpid()}, 2s));
  EXPECT_LT(Clock::now() - start, 6s);
}

TEST(WaitReady, AcceptsTheReleaseVersion) {
  TempDir dir;
  writeFile(dir / "ready.json", R"({"version":"1.4.0","other":[1]})");
  EXPECT_EQ(waitFor(dir / "ready.json", 60s), std::nullopt);
}

TEST(WaitReady, AcceptsAFileThatArrivesLate) {
  TempDir dir;
  std::thread writer([&] {
    std::this_thread::sleep_for(700ms);
    writeFile(dir / "ready.tmp", R"({"version":"1.4.0"})");
    std::rename((dir / "ready.tmp").c_str(), (dir / "ready.json").c_str());
  });
  EXPECT_EQ(waitFor(dir / "ready.json", 60s), std::nullopt);
  writer.join();
}

TEST(WaitReady, RefusesAWrongConfirmationAtOnce) {
  const std::string wrong[] = {
      R"({"version":"1.3.4"})", R"({"version":"01.4.0"})", R"({"version":1.4})", R"({"Version":"1.4.0","version":"1.4.0"})",
      R"(["1.4.0"])",           R"({})",                   "not json",          "",
      std::string(2048, ' ') /* at the size limit, but empty of meaning */,
      // Exactly the bytes read: a NUL does not end the document.
      std::string(R"({"version":"1.4.0"})") + '\0', std::string(R"({"version":"1.4.0"})") + '\0' + R"({"version":"1"})",
  };
  for (const std::string& text : wrong) {
    TempDir dir;
    writeFile(dir / "ready.json", text);
    // At once: long before the limit, which only a hung check would reach.
    const auto start = Clock::now();
    EXPECT_EQ(waitFor(dir / "ready.json", 30s), kWrongConfirmation) << text;
    EXPECT_LT(Clock::now() - start, 15s);
  }
}

// A confirmation counts only from a file that the new version, running as
// this user, wrote: not one others could have written or still change.
TEST(WaitReady, RefusesAFileOthersCouldHaveWrittenAtOnce) {
  struct Case {
    const char* title;
    std::function<void(const std::string&)> spoil;
  };
  const Case cases[] = {
      {"writable by the group", [](const std::string& path) { ::chmod(path.c_str(), 0620); }},
      {"writable by others", [](const std::string& path) { ::chmod(path.c_str(), 0602); }},
      {"a second link", [](const std::string& path) { ::link(path.c_str(), (path + ".other").c_str()); }},
      {"another owner", [](const std::string& path) { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (std::string(c.title) == "another owner" && ::geteuid() != 0) {
      std::cout << "skipped: giving a file away needs root\n";
      continue;
    }
    TempDir dir;
    writeFile(dir / "ready.json", R"({"version":"1.4.0"})", 0600);
    c.spoil(dir / "ready.json");
    EXPECT_EQ(waitFor(dir / "ready.json", 30s), kWrongConfirmation);
  }
}

TEST(WaitReady, IgnoresLinksOversizedFilesAndFoldersUntilTheDeadline) {
  TempDir dir;
  writeFile(dir / "real.json", R"({"version":"1.4.0"})");
  ASSERT_EQ(::symlink((dir / "real.json").c_str(), (dir / "link.json").c_str()), 0);
  writeFile(dir / "big.json", R"({"version":"1.4.0"})" + std::string(kMaxReadyFileBytes + 1 - 19, ' '));
  ASSERT_EQ(::mkdir((dir / "folder.json").c_str(), 0700), 0);
  for (const char* name : {"link.json", "big.json", "folder.json", "absent.json"}) {
    const auto start = Clock::now();
    EXPECT_EQ(waitFor(dir / name, 600ms), kNoConfirmation) << name;
    EXPECT_GE(Clock::now() - start, 600ms);
  }
}

}  // namespace
}  // namespace updater
