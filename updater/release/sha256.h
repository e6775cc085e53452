#pragma once

#include <optional>
#include <string>

namespace updater {

// SHA-256 of everything readable from `fd` (from its current offset to the
// end), in one streaming pass through a fixed buffer, as 64 lowercase
// hexadecimal digits; nothing on a read error.
std::optional<std::string> sha256Hex(int fd);

}  // namespace updater
