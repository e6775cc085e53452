/*
 * Parses the engine's arguments, given without the program name, into EngineOptions. --help or
 * --self-test alone returns at once. Otherwise each flag may appear once, and --port and
 * --parent-pid take the next argument as a range-checked decimal. Any error comes back as a
 * message.
 */
#include "engine/engine_options.h"

#include <charconv>
#include <limits>
#include <string_view>

namespace quintark::engine {
namespace {

template <typename Number>
std::optional<Number> parseDecimal(std::string_view text, Number lowest, Number highest) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text and trailing characters such as "80x". from_chars also refuses a leading
  // '+' or spaces.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

}  // namespace

const char* const kEngineUsage =
    "usage: QuintarkEngine --self-test\n"
    "       QuintarkEngine --help\n"
    "       QuintarkEngine [--no-open] [--port N] [--parent-pid PID]\n";

std::expected<EngineOptions, std::string> parseEngineOptions(std::span<const char* const> arguments) {
  EngineOptions options;
  // --help or --self-test counts only as the sole argument; next to others it reaches the loop and
  // is rejected as unexpected.
  if (arguments.size() == 1 && std::string_view(arguments[0]) == "--help") {
    options.help = true;
    return options;
  }
  if (arguments.size() == 1 && std::string_view(arguments[0]) == "--self-test") {
    options.selfTest = true;
    return options;
  }
  bool portSeen = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    // A repeated flag, or --port or --parent-pid with no value after it, falls through to the
    // unexpected-argument error.
    if (argument == "--no-open" && !options.noOpen) {
      options.noOpen = true;
    } else if (argument == "--port" && !portSeen && hasValue) {
      const auto port = parseDecimal<unsigned>(arguments[++i], 0, 65535);
      if (!port) return std::unexpected("--port needs a number from 0 to 65535");
      options.port = *port;
      portSeen = true;
    } else if (argument == "--parent-pid" && !options.parentPid && hasValue) {
      // ++i consumes the value, so the loop resumes after it; a process id of 0 is refused.
      const auto pid = parseDecimal<pid_t>(arguments[++i], 1, std::numeric_limits<pid_t>::max());
      if (!pid) return std::unexpected("--parent-pid needs a process id");
      options.parentPid = *pid;
    } else {
      return std::unexpected("unexpected argument: " + std::string(argument));
    }
  }
  return options;
}

}  // namespace quintark::engine
