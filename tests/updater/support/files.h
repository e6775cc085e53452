#pragma once

#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace updater::testing {

// A fresh private directory, removed with everything in it when the object dies.
using TempDir = quintark::testing::TempDir;

// Writes `bytes` to `path` (parents created), replacing it, with `mode`.
void writeFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
using quintark::testing::readFile;
bool exists(const std::string& path);  // without following a final link

// A job directory "update-<32 hex digits>" under `parent`; its path.
std::string makeJobDirectory(const std::string& parent, const std::string& identifier = "0123456789abcdef0123456789abcdef");

// Bytes that pass the disk image test: `size` bytes with "koly" 512 bytes
// before the end.
std::string diskImageBytes(std::size_t size, char fill = 'd');

// Bytes that pass the zip test: `size` bytes starting with a local header.
std::string zipLikeBytes(std::size_t size);

std::string sha256Of(const std::string& bytes);

}  // namespace updater::testing
