/*
 * Builds a small zip archive in memory with libzip and caches its bytes. build runs on the first
 * call to sampleIpa, through a function-local static. Every entry comes from constant strings and
 * is stamped with one fixed time, so the bytes repeat from run to run. Any libzip failure throws
 * runtime_error, which reaches the caller of sampleIpa.
 */
#include "engine/sample_ipa.h"

#include <zip.h>

#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace quintark::engine {
namespace {

constexpr std::string_view kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleDisplayName</key>
	<string>Sample</string>
	<key>CFBundleExecutable</key>
	<string>Sample</string>
	<key>CFBundleIdentifier</key>
	<string>org.example.sample</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>1.0</string>
	<key>CFBundleVersion</key>
	<string>1</string>
	<key>MinimumOSVersion</key>
	<string>15.0</string>
</dict>
</plist>
)";

constexpr std::string_view kExecutable = "Sample executable placeholder exported by the Quintark stand-in engine.\n";

// 2024-01-01 00:00:00 UTC, so the archive does not change between runs.
constexpr time_t kFixedTime = 1704067200;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("sample IPA: ") + what); }

void addFile(zip_t* archive, const char* name, std::string_view content) {
  // With freep 0 libzip never frees this buffer and reads it only when the archive is written at
  // zip_close, so content must live until then; the constants used here are static.
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  if (source == nullptr) fail("buffer");
  const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
  // libzip takes the source only when the add succeeds; on failure it is still ours to free.
  if (index < 0) {
    zip_source_free(source);
    fail("add");
  }
  zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kFixedTime, 0);
}

std::string build() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (memory == nullptr) fail("memory source");
  zip_source_keep(memory);  // still needed after zip_close to read the result
  zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(memory);
    fail("open");
  }
  zip_dir_add(archive, "Payload/", ZIP_FL_ENC_UTF_8);
  zip_dir_add(archive, "Payload/Sample.app/", ZIP_FL_ENC_UTF_8);
  addFile(archive, "Payload/Sample.app/Info.plist", kInfoPlist);
  addFile(archive, "Payload/Sample.app/Sample", kExecutable);
  // Stamps every entry, the two directories included, since addFile stamps only the files.
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(i), kFixedTime, 0);
  }
  // A failed zip_close leaves the archive open, so zip_discard releases it.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(memory);
    fail("close");
  }

  std::string bytes;
  zip_stat_t stat;
  // The size must be valid in the stat to size the buffer before reading.
  if (zip_source_open(memory) != 0 || zip_source_stat(memory, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    zip_source_free(memory);
    fail("read back");
  }
  bytes.resize(stat.size);
  const zip_int64_t read = zip_source_read(memory, bytes.data(), stat.size);
  zip_source_close(memory);
  zip_source_free(memory);
  if (read != static_cast<zip_int64_t>(stat.size)) fail("short read");
  return bytes;
}

}  // namespace

const std::string& sampleIpa() {
  // If build throws, the static stays uninitialised and the next call tries again.
  static const std::string bytes = build();
  return bytes;
}

}  // namespace quintark::engine
