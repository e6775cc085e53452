// A process started held back: it exists before its program runs, runs it
// only once let go, and is otherwise the program's own process. Each case runs
// with the held-start program beside this test program and without one (a
// copy of this process then waits at the gate).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/updater/support/files.h"
#include "tests/updater/support/run_program.h"
#include "updater/system/interrupt.h"
#include "updater/system/spawn.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::exists;
using testing::readFile;

struct Holder {
  const char* name;
  bool program;  // the held-start program; otherwise a copy of this process
};
void PrintTo(const Holder& holder, std::ostream* out) { *out << holder.name; }

class HeldStart : public ::testing::TestWithParam<Holder> {
 protected:
  std::optional<std::string> holder() const { return GetParam().program ? heldStartProgram() : std::nullopt; }

  // A shell that notes what it was started with (its argv[0] and $0, its
  // process and group, an environment entry) in `noted`, which appears whole.
  SpawnRequest noting() const {
    SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c",
                         "echo \"$(tr '\\0' '\\n' < /proc/$$/cmdline | head -n 1) $0 $$ $(ps -o pgid= -p $$) "
                         "$HELD_TEST\" > '" + noted + ".part'; mv '" + noted + ".part' '" + noted + "'",
                         "first"};
    request.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HELD_TEST=given"};
    request.newProcessGroup = true;
    return request;
  }

  TempDir dir;
  const std::string noted = dir / "noted";
};

TEST_P(HeldStart, RunsTheProgramOnlyOnceLetGoAsItsOwnProcessGroup) {
  if (GetParam().program) {
    ASSERT_TRUE(heldStartProgram()) << "the held-start program is built beside the tests";
  }
  auto held = spawnHeld(noting(), holder());
  ASSERT_TRUE(held) << held.error().text();
  const pid_t pid = held->pid();
  EXPECT_EQ(::getpgid(pid), pid) << "it leads its group before it runs";
  EXPECT_FALSE(exists(noted));

  ASSERT_TRUE(held->run("/bin/sh"));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::istringstream fields(readFile(noted));
  std::string zeroth, first, environment;
  pid_t self = 0, group = 0;
  fields >> zeroth >> first >> self >> group >> environment;
  EXPECT_EQ(zeroth, "/bin/sh");
  EXPECT_EQ(first, "first");
  EXPECT_EQ(self, pid) << "the program runs in the process that was recorded";
  EXPECT_EQ(group, pid);
  EXPECT_EQ(environment, "given");
}

TEST_P(HeldStart, NeverLetGoItEndsWithoutRunningTheProgram) {
  pid_t pid = 0;
  {
    auto held = spawnHeld(noting(), holder());
    ASSERT_TRUE(held) << held.error().text();
    pid = held->pid();
  }
  EXPECT_FALSE(testing::processExists(pid)) << "ended and reaped";
  EXPECT_FALSE(exists(noted));
}

TEST_P(HeldStart, AProgramThatCannotRunIsAStartError) {
  SpawnRequest request;
  request.program = dir / "missing";
  auto held = spawnHeld(request, holder());
  ASSERT_TRUE(held) << held.error().text();
  const auto ran = held->run(request.program);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "start " + request.program + ": No such file or directory");
  EXPECT_FALSE(testing::processExists(held->pid())) << "reaped";
}

// The updater catches termination requests for itself; a held process is not
// the updater: asked to end, it ends (without running the program), and the
// request does not reach the updater's own waits.
TEST_P(HeldStart, ATerminationRequestEndsItAndNeverReachesTheUpdater) {
  catchInterruptions();
  auto held = spawnHeld(noting(), holder());
  ASSERT_TRUE(held) << held.error().text();
  const pid_t pid = held->pid();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  pid_t ended = 0;
  const auto hung = std::chrono::steady_clock::now() + 60s;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < hung) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(ended, pid) << "it did not end";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  EXPECT_FALSE(held->run("/bin/sh")) << "let go once ended";
  EXPECT_FALSE(exists(noted)) << "the program ran";
  EXPECT_FALSE(interrupted());
  pollfd woken{interruptHandle(), POLLIN, 0};
  EXPECT_EQ(::poll(&woken, 1, 0), 0) << "the updater's interruption handle was woken";
}

// The held-start program runs as this user: one that someone else could have
// put in its place, or could change, is never used (a copy of the updater
// holds the process instead).
TEST(HeldStartProgram, OnlyOneNobodyElseCouldHavePutThereIsUsed) {
  const auto built = heldStartProgram();
  ASSERT_TRUE(built) << "the held-start program is built beside the tests";
  struct Case {
    const char* name;
    unsigned outerMode;   // the folder that holds its folder
    unsigned folderMode;  // its folder
    unsigned fileMode;
    bool link;
    bool owner;  // this user's; otherwise another user's (only where the test may hand it over)
    bool used;
  };
  const Case cases[] = {
      {"this user's, in a folder of its own", 0755, 0755, 0755, false, true, true},
      {"in a sticky folder anyone writes to", 0755, 01777, 0755, false, true, true},
      {"below a sticky folder anyone writes to", 01777, 0755, 0755, false, true, true},
      {"writable by others", 0755, 0755, 0757, false, true, false},
      {"writable by its group", 0755, 0755, 0775, false, true, false},
      {"in a folder anyone writes to", 0755, 0777, 0755, false, true, false},
      {"in a folder its group writes to", 0755, 0775, 0755, false, true, false},
      {"below a folder anyone writes to", 0777, 0755, 0755, false, true, false},
      {"a link to the real one", 0755, 0755, 0755, true, true, false},
      {"not executable", 0755, 0755, 0644, false, true, false},
      {"another user's", 0755, 01777, 0755, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.owner && ::geteuid() != 0) continue;  // only root can give a file away
    TempDir dir;
    const std::string outer = dir / "outer";
    const std::string folder = outer + "/bin";
    const std::string holder = folder + "/" + kHeldStartName;
    std::filesystem::create_directories(folder);
    if (c.link) {
      std::filesystem::create_symlink(*built, holder);
    } else {
      std::filesystem::copy_file(*built, holder);
      ASSERT_EQ(::chmod(holder.c_str(), c.fileMode), 0);
      if (!c.owner) {
        ASSERT_EQ(::chown(holder.c_str(), 65534, 65534), 0);
      }
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chmod(outer.c_str(), c.outerMode), 0);
    const auto found = heldStartProgramIn(folder);
    EXPECT_EQ(found.has_value(), c.used);
    EXPECT_EQ(found.value_or(holder), holder);
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldStart,
                         ::testing::Values(Holder{"HeldStartProgram", true}, Holder{"CopyOfTheUpdater", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace updater
