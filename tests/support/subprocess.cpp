/*
 * Starts child programs for tests with posix_spawn. runProcess runs one to its end with standard
 * input from /dev/null, collects its standard output and error through two pipes, then reaps it;
 * startProcess only places the given descriptors on 0, 1 and 2 and returns the process id. Both
 * give the child our environment with the caller's changes applied, and pass argument and
 * environment arrays that point into local string copies kept alive until the spawn returns.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace quintark::testing {

namespace {

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> merged;
  // An entry without '=' is skipped, and a name seen twice keeps its later value.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Changes are applied after the copy, so they override inherited values, and a nullopt removes
  // the variable even when it was never set.
  for (const auto& [name, value] : changes) {
    if (value) merged[name] = *value;
    else merged.erase(name);
  }
  std::vector<std::string> out;
  // The result comes out sorted by name because it is built from a std::map.
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

void drain(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    // A failed poll, such as one interrupted by a signal, is simply retried; the timeout of -1
    // blocks until one pipe has data or closes.
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR count as readable too, so a pipe whose writer has gone is read once
      // more and then closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // A read of 0 (end of file) or an error ends that stream: its descriptor is closed and set
      // to -1, which makes poll ignore the entry.
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// The array of pointers posix_spawn takes, into `strings`, which must outlive it.
std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         const std::string& workingDirectory) {
  int outPipe[2], errPipe[2];
  // Both pipes are close-on-exec, so the child keeps only the copies that dup2 places on its
  // descriptors 1 and 2.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The change of folder happens in the child before the exec; an empty workingDirectory keeps
  // ours.
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

  std::vector<std::string> env = mergedEnvironment(environment);
  std::vector<char*> envp = nullTerminated(env);
  // The arguments are copied because nullTerminated needs writable strings that outlive the spawn.
  std::vector<std::string> args = argv;
  std::vector<char*> argp = nullTerminated(args);

  pid_t pid = -1;
  // posix_spawn takes args[0] as the path itself and does not search PATH.
  int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  // The parent then closes its write ends; while it held them, drain would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProcessResult result;
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("posix_spawn " + args[0]);
  }
  // Both pipes are read together before waiting, so a child that fills either pipe cannot block
  // while the parent waits for it.
  drain(outPipe[0], errPipe[0], result.out, result.err);
  int status = 0;
  // waitpid is retried on any error, for example after being interrupted by a signal.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal gives -1, matching ProcessResult's default.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

pid_t startProcess(const std::vector<std::string>& argv,
                   const std::map<std::string, std::optional<std::string>>& environment,
                   const std::array<int, 3>& standard) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int target = 0; target < 3; ++target) {
    // A negative descriptor leaves that standard descriptor closed in the child instead of
    // inherited.
    if (standard[target] < 0) {
      posix_spawn_file_actions_addclose(&actions, target);
    } else {
      posix_spawn_file_actions_adddup2(&actions, standard[target], target);
    }
  }
  std::vector<std::string> env = mergedEnvironment(environment);
  std::vector<char*> envp = nullTerminated(env);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = nullTerminated(args);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // On success the caller owns the process and must reap it; no file actions remain to clean up.
  if (rc != 0) throw std::runtime_error("posix_spawn " + args[0]);
  return pid;
}

}  // namespace quintark::testing
