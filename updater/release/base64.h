#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater {

// Standard base64 ("+" and "/", "=" fill required). CR and LF anywhere in
// the text are skipped; any other character outside the alphabet, a missing
// or misplaced "=", or text after the fill makes the text undecodable.
std::optional<std::string> decodeBase64(std::string_view text);

// Standard base64 with "=" fill, on one line.
std::string encodeBase64(std::string_view bytes);

}  // namespace updater
