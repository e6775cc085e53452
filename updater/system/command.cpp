#include "updater/system/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/os.h"
#include "updater/system/interrupt.h"
#include "updater/system/os.h"
#include "updater/system/paths.h"
#include "updater/system/spawn.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

// A tool that floods its output must not exhaust memory; past this much the
// rest is read and dropped.
constexpr std::size_t kMaxCapturedBytes = 1 << 20;

class Pipe {
 public:
  Pipe() : fds_(base::os::closeOnExecPipe(false).value_or(std::array{-1, -1})) {}
  ~Pipe() {
    closeWriteEnd();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool valid() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  std::array<int, 2> fds_;
};

// Reads what is there without blocking; false once the writers are gone.
bool drain(int fd, std::string& output) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = kMaxCapturedBytes - std::min(output.size(), kMaxCapturedBytes);
      output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);  // open but empty; else ended
  }
}

struct Finished {
  int status = 0;
  bool killed = false;
};

// Collects output until the process has ended, or at the deadline (or an
// interruption that arrives meanwhile) kills it with every descendant it left.
// The process may end while a descendant still holds the pipe: the wait ends
// with the process, not with the pipe. It wakes on output, on the exit itself
// (where the system gives an exit handle) and at least every 50 ms.
Finished collect(pid_t pid, int fd, std::string& output, Clock::time_point deadline,
                 const std::vector<pid_t>& earlierChildren) {
  // A tool that runs after an interruption (a clean-up) is allowed to finish.
  const bool interruptible = !interrupted();
  const int exitHandle = base::os::processExitHandle(pid);
  bool open = true;
  const auto finish = [&](Finished finished) {
    if (exitHandle >= 0) ::close(exitHandle);
    if (open) drain(fd, output);
    return finished;
  };
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int wait = static_cast<int>(std::clamp<long long>(left.count(), 0, 50));
    pollfd entries[3];
    nfds_t count = 0;
    if (open) entries[count++] = {fd, POLLIN, 0};
    if (exitHandle >= 0) entries[count++] = {exitHandle, POLLIN, 0};
    if (interruptible && interruptHandle() >= 0) entries[count++] = {interruptHandle(), POLLIN, 0};
    ::poll(entries, count, wait);
    if (open) open = drain(fd, output);

    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return finish({ended == pid ? status : -1, false});
    if (Clock::now() >= deadline || (interruptible && interrupted())) {
      return finish({killProcessTree(pid, false, earlierChildren), true});
    }
  }
}

Error toolError(const std::string& program, std::string_view output) {
  return verbatimError(baseName(program) + ": " + trimmed(output));
}

}  // namespace

std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

Result<std::string> command(const std::string& program, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Pipe pipe;
  if (!pipe.valid()) return std::unexpected(toolError(program, std::strerror(errno)));
  ::fcntl(pipe.readEnd(), F_SETFL, O_NONBLOCK);

  const auto earlierChildren = base::os::ownChildren();
  auto pid = spawnProcess({program, arguments, std::nullopt, false, pipe.writeEnd()});
  pipe.closeWriteEnd();
  // A tool that never started has no output of its own; the reason stands in.
  if (!pid) return fail(verbatimError(baseName(program) + ": " + pid.error().text()));

  std::string output;
  const Finished finished = collect(*pid, pipe.readEnd(), output, deadline, earlierChildren);
  if (finished.killed || !WIFEXITED(finished.status) || WEXITSTATUS(finished.status) != 0) {
    return std::unexpected(toolError(program, output));
  }
  return trimmed(output);
}

}  // namespace updater
