#include "shell/common/app_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "shell/common/os.h"

namespace quintark::app_instance {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAnswer = "ok\n";
// How often a start that waits tries again.
constexpr auto kRetryInterval = std::chrono::milliseconds(25);

// Process-wide: the lock lasts as long as the process.
int heldLock = -1;

// Makes the folder and those above it that are missing, 0700 each.
void makeFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& component : folder) {
    partial /= component;
    if (partial == partial.root_path()) continue;
    ::mkdir(partial.c_str(), 0700);
  }
}

// The channel's name: the user and the folder's identity, so that any path to
// the same folder meets the same shell.
std::string channelName(const struct stat& folder) {
  return "quintark-shell:" + std::to_string(::getuid()) + ":" + std::to_string(folder.st_dev) + ":" +
         std::to_string(folder.st_ino);
}

// Asks the shell listening on `name` to come forward; true once it answered.
bool askToComeForward(const std::string& name, Clock::time_point deadline) {
  base::UniqueFd connection(os::connectForActivation(name));
  if (!connection) return false;
  // Only a shell of this user is asked; anyone may take a name in that namespace.
  if (os::peerUser(connection.get()) != ::getuid()) return false;
  std::string answer;
  char buffer[16];
  while (answer.size() < kAnswer.size()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{connection.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(connection.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // it closed without answering: it is going away
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer == kAnswer;
}

}  // namespace

ClaimResult claim(const ClaimRequest& request) {
  makeFolders(request.dataDirectory);
  base::UniqueFd folder(::open(request.dataDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat identity {};
  if (!folder || ::fstat(folder.get(), &identity) != 0) return {Claim::unclaimed};
  const std::string name = channelName(identity);

  const Clock::time_point deadline = Clock::now() + request.patience;
  while (true) {
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) {
      heldLock = folder.release();
      return {Claim::first, request.listen ? os::listenForActivation(name) : -1};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return {Claim::unclaimed};
    if (request.askToComeForward && askToComeForward(name, deadline)) return {Claim::activated};
    if (Clock::now() >= deadline) return {Claim::held};
    std::this_thread::sleep_for(kRetryInterval);
  }
}

bool acceptActivation(int from, const std::function<void()>& comeForward) {
  base::UniqueFd connection(::accept4(from, nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) return false;
  if (os::peerUser(connection.get()) != ::getuid()) return false;
  comeForward();
  // The asking start ends once it has this; a start that gave up meanwhile is not our concern.
  ::send(connection.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return true;
}

}  // namespace quintark::app_instance
