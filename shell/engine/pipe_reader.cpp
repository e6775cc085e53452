#include "shell/engine/pipe_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "shell/common/standard_descriptors.h"

namespace quintark {

struct PipeReader::State {
  int fd = -1;
  int wakeRead = -1;   // a byte here ends the loop
  int wakeWrite = -1;
  std::atomic<bool> detached{false};
  Handler handler;

  ~State() {
    for (int descriptor : {fd, wakeRead, wakeWrite}) {
      if (descriptor >= 0) ::close(descriptor);
    }
  }
};

namespace {

// Enough for everything a pipe holds by default (64 KiB), and one byte more so
// that an enlarged pipe's larger arrival still shows as larger than that.
constexpr std::size_t kArrivalSize = 65536 + 1;

void run(const std::shared_ptr<PipeReader::State>& state) {
  const auto chunk = std::make_unique<char[]>(kArrivalSize);
  while (!state->detached.load()) {
    pollfd watched[2] = {{state->fd, POLLIN, 0}, {state->wakeRead, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (state->detached.load() || (watched[1].revents & POLLIN)) break;
    if (watched[0].revents == 0) continue;

    // One read per wake-up takes the available data, like a readability
    // handler. Never more reads in a row: a writer that keeps writing would
    // merge what it wrote as separate pieces into one outsized arrival.
    ssize_t count;
    do {
      count = ::read(state->fd, chunk.get(), kArrivalSize);
    } while (count < 0 && errno == EINTR);
    const bool wouldBlock = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    const std::string_view bytes(chunk.get(), count > 0 ? static_cast<std::size_t>(count) : 0);
    if (bytes.empty() && wouldBlock) continue;  // nothing after all
    if (state->detached.load()) break;
    state->handler(bytes);
    if (bytes.empty()) break;  // end of file: the handler has been told
  }
  state->detached.store(true);
  ::close(state->fd);
  state->fd = -1;
  // Drop the handler (and what it holds) on this thread, now that it is done.
  state->handler = nullptr;
}

}  // namespace

std::expected<std::unique_ptr<PipeReader>, std::error_code> PipeReader::create(int fd, Handler handler) {
  auto state = std::make_shared<State>();
  state->fd = fd;
  state->handler = std::move(handler);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  // Above 2: a standard descriptor that happened to be closed must never
  // become the wake-up line, or the first warning written there stops the reader.
  const auto wake = pipeAboveStandardDescriptors(true);
  if (!wake) return std::unexpected(wake.error());
  state->wakeRead = wake->first;
  state->wakeWrite = wake->second;
  return std::unique_ptr<PipeReader>(new PipeReader(std::move(state)));
}

PipeReader::PipeReader(std::shared_ptr<State> state) : state_(std::move(state)) {}

PipeReader::~PipeReader() {
  detach();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // released from its own handler: it ends by itself
  } else {
    thread_.join();
  }
}

void PipeReader::start() {
  if (!thread_.joinable() && !state_->detached.load()) {
    thread_ = std::thread([state = state_] { run(state); });
  }
}

void PipeReader::detach() {
  if (state_->detached.exchange(true)) return;
  if (state_->wakeWrite >= 0) {
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(state_->wakeWrite, &wake, 1);
  }
}

}  // namespace quintark
