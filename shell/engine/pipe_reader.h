#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

namespace quintark {

// Reads one pipe on its own thread and hands each arrival (what one read
// returns when the pipe becomes readable: all it holds, up to 64 KiB + 1) to
// a handler; an empty arrival means end of file, after which the reader
// stops. detach() stops it early, from any thread, the handler's own
// included. The reader owns the descriptor and closes it when it stops.
class PipeReader {
 public:
  using Handler = std::function<void(std::string_view bytes)>;

  // Takes ownership of `fd` (closed on failure too); nothing is read before start().
  static std::expected<std::unique_ptr<PipeReader>, std::error_code> create(int fd, Handler handler);
  // Detaches, then waits for the thread unless this is the thread itself.
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  void start();
  // Stops reading and closes the pipe soon after. A handler call that is
  // already under way (or just starting) still completes. Idempotent.
  void detach();

  struct State;  // shared with the reading thread

 private:
  explicit PipeReader(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quintark
