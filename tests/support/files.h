#pragma once

// Reading and writing whole files in tests; each throws on failure.

#include <filesystem>
#include <string>

namespace quintark::testing {

// The whole file; throws std::runtime_error("cannot read <path>") when it
// cannot be opened, so a missing file fails the test that expected it.
std::string readFile(const std::filesystem::path& path);

// Creates or truncates `path` (its folder must exist) with `text`, then sets `mode`.
void writeTextFile(const std::filesystem::path& path, const std::string& text, unsigned mode = 0600);

}  // namespace quintark::testing
