#include "base/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace base::os {

std::expected<std::array<int, 2>, int> closeOnExecPipe(bool nonBlocking) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0) return std::unexpected(errno);
  return ends;
}

namespace {

// The text of /proc/PID/stat, or the errno that kept it from being read.
std::expected<std::string, int> readStat(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(errno);
  std::string text;
  char buffer[1024];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // The process ended while its file was open.
    if (count < 0) return std::unexpected(errno);
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
    if (text.size() > 4096) return std::unexpected(EINVAL);  // not a stat line
  }
  return text;
}

}  // namespace

// Field 22, the start time: the command name (field 2) may hold anything but
// ends with the last ')'; fields 3 onwards are single words.
std::optional<std::uint64_t> startTimeOf(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view word = rest.substr(0, end);
    if (word.empty()) return std::nullopt;
    if (field == 22) {
      std::uint64_t value = 0;
      const auto [next, error] = std::from_chars(word.data(), word.data() + word.size(), value);
      if (error != std::errc() || next != word.data() + word.size()) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

std::expected<std::uint64_t, int> processStartTime(pid_t pid) {
  if (pid <= 0) return std::unexpected(ESRCH);
  const std::expected<std::string, int> stat = readStat(pid);
  if (!stat) return std::unexpected(stat.error());
  const std::optional<std::uint64_t> start = startTimeOf(*stat);
  if (!start) return std::unexpected(EINVAL);
  return *start;
}

namespace {

// Appends the numbers in a small /proc file; false when it cannot be opened.
// Plain reads: a file of a task that ends meanwhile fails to read (ESRCH).
bool appendNumbers(const std::string& path, std::vector<pid_t>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
    if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  const char* at = text.c_str();
  while (*at != '\0') {
    char* end = nullptr;
    const long number = std::strtol(at, &end, 10);
    if (end == at) break;
    out.push_back(static_cast<pid_t>(number));
    at = end;
  }
  return true;
}

// Every process whose parent is this one, from a walk over all of /proc.
std::vector<pid_t> childrenByScan() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char stat[512];
    const ssize_t count = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (count <= 0) continue;
    stat[count] = '\0';
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    long parent = 0;
    if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

}  // namespace

std::vector<pid_t> ownChildren() {
  // macOS: proc_listchildpids(getpid(), ...).
  // An orphan is adopted by one of our threads, and a child belongs to the
  // thread that started it: every thread's list counts.
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return childrenByScan();
  std::vector<pid_t> children;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string thread = std::string("/proc/self/task/") + entry->d_name;
    if (!appendNumbers(thread + "/children", children) && errno == ENOENT && ::access(thread.c_str(), F_OK) == 0) {
      // The thread is there but its children file is not: a kernel without them.
      ::closedir(tasks);
      return childrenByScan();
    }
  }
  ::closedir(tasks);
  return children;
}

int processExitHandle(pid_t pid) {
  // macOS: a kqueue with EVFILT_PROC / NOTE_EXIT on the process.
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);  // close-on-exec already
#else
  (void)pid;
#endif
  return -1;
}

}  // namespace base::os
