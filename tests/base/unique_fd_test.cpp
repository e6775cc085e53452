/*
 * Tests UniqueFd ownership on the two ends of a pipe made fresh for each test: closing on
 * destruction, moving, replacing, releasing, resetting and explicit close. isOpen probes a
 * descriptor with fcntl(F_GETFD), which fails once the descriptor is closed.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace base {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Two open descriptors (a pipe's ends) for the owners under test.
struct TwoDescriptors : ::testing::Test {
  void SetUp() override { ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  // Closes whatever a test left open, so a failing test leaks nothing; ends that UniqueFd already
  // closed are skipped.
  void TearDown() override {
    for (int fd : fds) {
      if (isOpen(fd)) ::close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

TEST_F(TwoDescriptors, ClosesWhatItOwnsWhenItGoesOutOfScopeAndNothingElse) {
  {
    UniqueFd first(fds[0]);
    const UniqueFd second(fds[1]);
    EXPECT_TRUE(first);
    EXPECT_EQ(second.get(), fds[1]);
    UniqueFd moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(moved.get(), fds[0]);
    {
      const UniqueFd emptied = std::move(first);  // holds nothing, closes nothing
      EXPECT_FALSE(emptied.valid());
    }
    // Neither the moved-from object nor the empty one moved out of it closed anything; `moved`
    // still owns fds[0].
    EXPECT_TRUE(isOpen(fds[0]));
  }
  EXPECT_FALSE(isOpen(fds[0]));
  EXPECT_FALSE(isOpen(fds[1]));
}

TEST_F(TwoDescriptors, TakingAnotherClosesTheOneHeld) {
  UniqueFd held(fds[0]);
  // Move-assigning closes the descriptor held before taking the new one.
  held = UniqueFd(fds[1]);
  EXPECT_FALSE(isOpen(fds[0]));
  EXPECT_EQ(held.get(), fds[1]);
  held.reset();
  EXPECT_FALSE(isOpen(fds[1]));
  EXPECT_FALSE(held);
}

TEST_F(TwoDescriptors, ReleaseGivesUpOwnershipWithoutClosing) {
  {
    UniqueFd held(fds[0]);
    EXPECT_EQ(held.release(), fds[0]);
    EXPECT_FALSE(held);
  }
  EXPECT_TRUE(isOpen(fds[0]));
}

TEST_F(TwoDescriptors, CloseReportsTheClosesOwnError) {
  UniqueFd held(fds[0]);
  EXPECT_EQ(held.close(), 0);
  EXPECT_FALSE(isOpen(fds[0]));
  EXPECT_FALSE(held);
  EXPECT_EQ(held.close(), 0);  // nothing held, nothing to report

  UniqueFd stale(fds[1]);
  ASSERT_EQ(::close(fds[1]), 0);  // closed behind its back
  // close returns the error of the close call itself, and the object is empty afterwards either
  // way.
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale);
}

}  // namespace
}  // namespace base
