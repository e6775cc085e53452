#include "engine/origin_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace quintark::engine {
namespace {

// Unbuffered: what is written is in the pipe when this returns. A reader that
// went away is not our concern (SIGPIPE is ignored).
void writeOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Waits (up to a few seconds) until the reader has taken everything written so
// far, so that the next write reaches it as an arrival of its own.
void waitUntilTaken() {
  for (int attempt = 0; attempt < 500; ++attempt) {
    int unread = 0;
    if (::ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0 || unread == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// `total` bytes of complete lines of exactly `length` bytes (line feed included).
std::string linesOf(std::size_t length, std::size_t total) {
  std::string lines;
  for (std::size_t index = 0; lines.size() + length <= total; ++index) {
    std::string line = "engine: " + std::to_string(index);
    line.resize(length - 1, '.');
    lines += line + "\n";
  }
  return lines;
}

}  // namespace

void announceOrigin(unsigned port, const Faults& faults) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port) + "/";
  if (faults.has(Fault::noOrigin)) return;
  if (faults.has(Fault::noiseLines)) {
    // Far more than 64 KiB in total, but every line short and complete.
    for (int i = 0; i < 3000; ++i) {
      writeOut("engine: loading component " + std::to_string(i) + " of 3000\n");
    }
  }
  if (faults.has(Fault::shortLineBurst)) {
    // Each burst in one write, so the reader gets full pipes that cut a line
    // in two (64 KiB is a multiple of neither 29 nor 100).
    writeOut(linesOf(29, 200000));
    writeOut(linesOf(100, 200000));
  }
  if (faults.has(Fault::longLine)) {
    writeOut(std::string(70000, 'x'));
    writeOut("\n" + origin + "\n");
    return;
  }
  if (faults.has(Fault::originInLargeArrival)) {
    writeOut(std::string(40000, 'x'));
    waitUntilTaken();
    writeOut("\n" + origin + "\n" + std::string(30000, 'y'));
    return;
  }
  if (faults.has(Fault::outputAfterOrigin)) {
    writeOut(origin + "\nhttp://127.0.0.1:1/\n" + std::string(30000, 'z'));
    return;
  }
  if (faults.has(Fault::originCrLf)) {
    writeOut(origin + "\r\n");
    return;
  }
  if (faults.has(Fault::originNoLineFeed)) {
    writeOut(origin);
    return;
  }
  if (faults.has(Fault::splitOrigin)) {
    const std::size_t half = origin.size() / 2;
    writeOut(origin.substr(0, half));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    writeOut(origin.substr(half) + "\n");
    return;
  }
  writeOut(origin + "\n");
}

}  // namespace quintark::engine
