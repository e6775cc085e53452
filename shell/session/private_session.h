#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "shell/session/session_address.h"
#include "shell/common/window_error.h"

namespace quintark {

// The data directory: $QUINTARK_DATA_DIR standardised (it must be absolute and
// free of NUL), else ~/Library/Application Support/Quintark. Reads the
// environment at each call.
std::expected<std::filesystem::path, WindowError> privateDataURL();

// A directory owned by the real user with permission bits exactly 0700.
bool ownedPrivateDirectory(const struct stat& status);

// The session file's text was not JSON: the parser's own message.
struct SessionParseError {
  std::string message;
};
// invalidSession for every refusal, or the parser's error.
using SessionReadError = std::variant<WindowError, SessionParseError>;

// Reads <dataURL>/session/.access.json once, accepting it only if it can only
// have been written by this user and did not change while it was read.
std::expected<SessionAddress, SessionReadError> readPrivateSession(const std::filesystem::path& dataURL,
                                                                   const Url& origin);

}  // namespace quintark
