#include "base/os.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

}  // namespace

std::expected<std::uint64_t, int> processStartTime(pid_t pid) {
  if (pid <= 0) return std::unexpected(ESRCH);
  const std::expected<std::string, int> stat = readStat(pid);
  if (!stat) return std::unexpected(stat.error());
  const std::optional<std::uint64_t> start = startTimeOf(*stat);
  if (!start) return std::unexpected(EINVAL);
  return *start;
}

}  // namespace base::os
