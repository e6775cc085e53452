#include "tests/updater/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace updater::testing {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void readBoth(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
  return runProgram(argv, extraEnvironment, {});
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                      const std::function<void(pid_t)>& whileRunning) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  auto argp = pointers(args);
  auto envp = pointers(env);
  pid_t pid = 0;
  const int e = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProgramRun run;
  if (e == 0 && whileRunning) whileRunning(pid);
  if (e == 0) readBoth(outPipe[0], errPipe[0], run.out, run.err);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  if (e != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun runUpdater(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> argv{UPDATER_UNDER_TEST};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, extraEnvironment);
}

ProgramRun runQuickUpdater(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> argv{UPDATER_QUICK_READY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, extraEnvironment);
}

pid_t startShortLivedProcess(double seconds) {
  std::vector<std::string> args{"/bin/sleep", std::to_string(seconds)};
  auto argp = pointers(args);
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argp.data(), environ) != 0) {
    throw std::runtime_error("cannot start sleep");
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace updater::testing
