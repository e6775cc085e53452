/*
 * Tests two process helpers. closeOnExecPipe is checked in both blocking modes for its descriptor
 * flags and for a one-byte round trip. processStartTime is checked on the test's own process, on a
 * forked child before and after the child renames itself, after the child is reaped, and on ids 0
 * and -1. The rename test steps the child through two pipes: the parent writes a byte to allow the
 * rename, then reads a byte that confirms it.
 */
#include "base/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "base/unique_fd.h"

namespace base::os {
namespace {

// Parameterised on the nonBlocking flag; ::testing::Bool() runs it once with false and once with
// true.
class CloseOnExecPipe : public ::testing::TestWithParam<bool> {};

TEST_P(CloseOnExecPipe, BothEndsCloseOnExecAndBlockOnlyWhenAsked) {
  const bool nonBlocking = GetParam();
  const auto ends = closeOnExecPipe(nonBlocking);
  ASSERT_TRUE(ends) << ends.error();
  // Wrapping both ends in UniqueFd closes them on every exit from the test, including a failed
  // ASSERT.
  const UniqueFd readEnd((*ends)[0]);
  const UniqueFd writeEnd((*ends)[1]);
  for (int fd : *ends) {
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
  }
  // A single byte fits in the pipe buffer, so this write returns at once even when the ends block.
  ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);
  char got = 0;
  EXPECT_EQ(::read(readEnd.get(), &got, 1), 1);
  EXPECT_EQ(got, 'x');
}

INSTANTIATE_TEST_SUITE_P(Modes, CloseOnExecPipe, ::testing::Bool());

// A child that waits for a byte, takes the name `name`, answers with a byte
// and waits to be killed.
pid_t startChildThatRenamesItself(const char* name, int& go, int& done) {
  const auto goPipe = closeOnExecPipe(false);
  const auto donePipe = closeOnExecPipe(false);
  if (!goPipe || !donePipe) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    char byte = 0;
    // Blocks until the parent writes to go, so the parent can read the start time while the old
    // name is still in place.
    if (::read((*goPipe)[0], &byte, 1) != 1) ::_exit(1);
    ::prctl(PR_SET_NAME, name);
    if (::write((*donePipe)[1], &byte, 1) != 1) ::_exit(1);
    // The child never returns, so it stays alive with a /proc entry until the parent kills it.
    for (;;) ::pause();
  }
  ::close((*goPipe)[0]);
  ::close((*donePipe)[1]);
  // The parent keeps only the write end of go and the read end of done, and the caller owns both.
  go = (*goPipe)[1];
  done = (*donePipe)[0];
  return child;
}

TEST(ProcessStartTime, NamesOneProcessWhateverItsNameHolds) {
  const auto own = processStartTime(::getpid());
  ASSERT_TRUE(own) << own.error();
  // A second read must give the same value, so the start time does not drift between reads.
  EXPECT_EQ(processStartTime(::getpid()), own);

  // The name stands in parentheses and may hold both, and spaces.
  const char* name = "a) b (c) d";
  int goFd = -1;
  int doneFd = -1;
  const pid_t child = startChildThatRenamesItself(name, goFd, doneFd);
  ASSERT_GT(child, 0);
  const UniqueFd go(goFd);
  const UniqueFd done(doneFd);
  const auto before = processStartTime(child);
  ASSERT_TRUE(before) << before.error();
  // A child forked after this process started cannot have an earlier start time.
  EXPECT_GE(*before, *own);
  char byte = 1;
  ASSERT_EQ(::write(go.get(), &byte, 1), 1);
  // Once the answer byte arrives, the child has already renamed itself.
  ASSERT_EQ(::read(done.get(), &byte, 1), 1);
  std::string comm;
  std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), comm);
  ASSERT_EQ(comm, name);
  // A name containing parentheses and spaces must not change the start time that is read.
  EXPECT_EQ(processStartTime(child), before);

  ::kill(child, SIGKILL);
  // Reaping the child removes its /proc entry; until then it would remain as a zombie.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const auto gone = processStartTime(child);
  ASSERT_FALSE(gone);
  // Either error is accepted for a process that no longer exists.
  EXPECT_TRUE(gone.error() == ENOENT || gone.error() == ESRCH) << gone.error();
}

TEST(ProcessStartTime, AnIdThatCanNameNoProcessHasNone) {
  // Neither 0 nor -1 names a single process, so both must fail with ESRCH.
  for (const pid_t pid : {0, -1}) {
    const auto start = processStartTime(pid);
    ASSERT_FALSE(start) << pid;
    EXPECT_EQ(start.error(), ESRCH) << pid;
  }
}

}  // namespace
}  // namespace base::os
