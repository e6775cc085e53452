#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quintark::engine {

// The data directory by the shell's rule: $QUINTARK_DATA_DIR standardised (it
// must be absolute and non-empty), else ~/Library/Application Support/Quintark.
std::expected<std::filesystem::path, std::string> dataDirectory();

// Creates the data directory (with any missing parents) and its "session"
// directory, each 0700 when it has to be made; existing ones are left as they are.
std::expected<void, std::string> prepareDataDirectory(const std::filesystem::path& data);

}  // namespace quintark::engine
