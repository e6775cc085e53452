#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "engine/faults.h"

namespace quintark::engine {

// 43 characters of base64url (no padding) from 32 random bytes.
std::string randomToken();

// Writes <data>/session/.access.json atomically (temporary file in the same
// directory, fsync, rename, fsync of the directory) with mode 0600 and exactly
// the keys "port" and "bootstrap_key". Faults may change the mode or add a key.
std::expected<void, std::string> writeSessionFile(const std::filesystem::path& data, unsigned port,
                                                  const std::string& bootstrapKey, const Faults& faults);

}  // namespace quintark::engine
