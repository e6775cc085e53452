#pragma once

#include <cstdint>
#include <string>

#include "updater/system/error.h"

namespace updater {

// Measures the downloaded release file against its signed entry: a regular
// file (not a link) of exactly `expectedSize` bytes whose SHA-256 is
// `expectedSha256`, and whose leading or trailing bytes mark the kind of file
// the signed address names (".exe": "MZ"; ".zip": a zip header; otherwise a
// disk image with "koly" 512 bytes before the end). Changes nothing.
Result<> verifyFile(const std::string& path, const std::string& expectedUrl, const std::string& expectedSha256,
                    std::int64_t expectedSize);

}  // namespace updater
