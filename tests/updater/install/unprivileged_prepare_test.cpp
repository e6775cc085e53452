// "--prepare" run by an ordinary user (created for the test, removed after)
// whose candidate has folders its owner may not write or even enter: a
// release's 0555 folder (the copy keeps it), and one that is 0000 by the
// time the run ends. A failed and an interrupted run both leave no
// candidate, so the job's next "--prepare" can stage again. The run is held
// at its candidate's signature check (QUINTARK_TEST_TOOL_GATE) while the test
// closes the folder and, for the failure, changes a sealed file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/updater/install/tool_gate.h"
#include "tests/updater/install/update_flow.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::ProgramRun;
using testing::exists;
using testing::readFile;

// A system user of the test's own, with a group of its own.
class TestUser {
 public:
  TestUser() : name_("qkt" + std::to_string(::getpid())) {
    // Another test may be adding a user too: the password files are locked
    // for a moment.
    for (int attempt = 0; attempt < 50 && !made_; ++attempt) {
      made_ = testing::runProgram({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--shell",
                                   "/usr/sbin/nologin", name_})
                  .exitStatus == 0;
      if (!made_) std::this_thread::sleep_for(100ms);
    }
    if (const passwd* entry = made_ ? ::getpwnam(name_.c_str()) : nullptr) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
    }
  }
  ~TestUser() {
    if (made_) testing::runProgram({"/usr/sbin/userdel", name_});
  }
  bool made() const { return made_ && uid_ != 0; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // The command line that runs `argv` as this user and nobody else.
  std::vector<std::string> as(std::vector<std::string> argv) const {
    std::vector<std::string> line{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                  "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
  }

 private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

class UnprivilegedPrepare : public testing::UpdateFlowFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "creating a user for the test needs root";
    if (!user.made()) GTEST_SKIP() << "useradd could not create a user for the test";
    installOld();
    publishWithLockedFolder();
    gate = scenario.root() + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    giveAllToTheUser();
  }

  // The release's bundle has Contents/Resources/locked (0555) holding a file
  // and the folder deep (0555) with a file of its own.
  void publishWithLockedFolder() {
    FakeApp app;
    const std::string folder = scenario.root() + "/image-source";
    const std::string bundle = folder + "/" + bundleName();
    testing::makeFakeApp(bundle, app, launchLog);
    locked = "/Contents/Resources/locked";
    testing::writeFile(bundle + locked + "/a", "a\n");
    testing::writeFile(bundle + locked + "/deep/b", "b\n");
    testing::signBundle(bundle);
    fs::permissions(bundle + locked + "/deep", fs::perms(0555));
    fs::permissions(bundle + locked, fs::perms(0555));
    const std::string image = scenario.root() + "/built.dmg";
    testing::makeTestImage(folder, image);
    scenario.setArtifact(readFile(image), testing::releaseUrl(prefix(), "1.4.0", "macOS-x86_64.dmg"));
    scenario.writePlan();
  }

  void giveAllToTheUser() {
    const ProgramRun given = testing::runProgram(
        {"/bin/chown", "-R", std::to_string(user.uid()) + ":" + std::to_string(user.gid()), scenario.root()});
    ASSERT_EQ(given.exitStatus, 0) << given.err;
  }

  // "--prepare" as the user, held at the candidate's signature check while
  // `meanwhile` runs; then interrupted, or let go on.
  ProgramRun heldPrepare(const std::function<void()>& meanwhile, bool interrupt) {
    const std::vector<std::string> env{"QUINTARK_TEST_TOOL_LOG=" + toolLog, "QUINTARK_TEST_TOOL_GATE=codesign",
                                       "QUINTARK_TEST_TOOL_GATE_FIFO=" + gate};
    return testing::runProgram(user.as({UPDATER_UNDER_TEST, "--prepare", scenario.planPath, "--quiet"}), env,
                               [&](pid_t pid) {
                                 const int held = testing::openGateWhenReached(gate, pid);
                                 if (held < 0) {
                                   ::kill(pid, SIGKILL);
                                   ADD_FAILURE() << "the run never reached its signature check";
                                   return;
                                 }
                                 meanwhile();
                                 if (interrupt) ::kill(pid, SIGTERM);
                                 ::close(held);
                               });
  }

  // What the candidate's owner may not enter at all.
  void closeDeepFolder() {
    ASSERT_EQ(::chmod((scenario.candidate + locked + "/deep").c_str(), 0), 0);
    ASSERT_EQ(::chmod((scenario.candidate + locked).c_str(), 0555), 0) << "kept by the copy";
  }

  // The next run in this job: the image's empty mount point goes (a job
  // folder is otherwise single-use).
  void readyForTheNextRun() { fs::remove(scenario.jobDirectory + "/mount"); }

  TestUser user;
  std::string gate;
  std::string locked;
};

TEST_F(UnprivilegedPrepare, AFailedOrInterruptedRunLeavesNoCandidate) {
  struct stat status {};
  // A sealed file changed: the signature check fails.
  const ProgramRun failed = heldPrepare(
      [&] {
        closeDeepFolder();
        ASSERT_EQ(::stat((scenario.candidate + locked).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0555u);
        testing::writeFile(scenario.candidate + locked + "/a", "changed\n");
      },
      false);
  EXPECT_EQ(failed.exitStatus, 1) << failed.out << failed.err;
  EXPECT_EQ(printed(failed)["message"], "Подпись приложения macOS не прошла проверку");
  EXPECT_FALSE(exists(scenario.candidate)) << "the failed run's candidate is gone";

  readyForTheNextRun();
  const ProgramRun interrupted = heldPrepare([&] { closeDeepFolder(); }, true);
  EXPECT_EQ(interrupted.exitStatus, 1) << interrupted.out << interrupted.err;
  EXPECT_EQ(printed(interrupted)["message"], "Установка прервана");
  EXPECT_FALSE(exists(scenario.candidate)) << "the interrupted run's candidate is gone";
  EXPECT_FALSE(exists(scenario.jobDirectory + "/prepared.json"));

  readyForTheNextRun();
  const ProgramRun prepared = heldPrepare([] {}, false);
  EXPECT_EQ(prepared.exitStatus, 0) << prepared.out << prepared.err;
  EXPECT_TRUE(exists(scenario.candidate + locked + "/deep/b"));
}

}  // namespace
}  // namespace updater
