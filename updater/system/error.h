#pragma once

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace updater {

// The one error value every updater operation returns. `text` is what ends up
// in the result's "message": a fixed Russian sentence, a system error text, or
// a sentence wrapping its cause as "sentence: cause".
struct Error {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// "text: cause"
inline Error wrap(std::string_view text, const Error& cause) {
  return Error{std::string(text) + ": " + cause.text};
}

// The system's own text for a failed operation, in the form "op path: reason".
inline Error systemError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::strerror(err);
  return Error{std::move(text)};
}

}  // namespace updater
