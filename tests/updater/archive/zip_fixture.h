#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Builds test archives with libzip's own writer, and patches their bytes for
// what no honest writer produces (duplicate names, lying sizes and checksums).
namespace ziptest {

struct Entry {
  std::string name;
  std::string data;
  std::uint32_t mode = 0100644;  // Unix type and permission bits
  std::uint8_t creator = 3;      // ZIP_OPSYS_UNIX
  std::optional<std::uint32_t> attributes;  // raw external attributes; default mode << 16
  bool deflate = true;
  // The central directory's Info-ZIP Unicode Path field (version 1, the CRC-32
  // of `name`, then this name), which readers may prefer to the stored name.
  std::optional<std::string> unicodePath = {};
};

Entry fileEntry(std::string name, std::string data, std::uint32_t permissions = 0644);
Entry executableEntry(std::string name, std::string data);
Entry folderEntry(std::string name, std::uint32_t permissions = 0755);
Entry linkEntry(std::string name, std::string target);
Entry specialEntry(std::string name, std::uint32_t typeBits);  // fifo, device, socket...
Entry folderByModeEntry(std::string name);  // a folder by its mode alone, no trailing "/"

// A small bundle in the shape of a release: folders, executables, resources, a
// framework with its version links, and Finder's resource-fork litter.
std::vector<Entry> releaseBundle();

// Writes the entries, in order, as a new archive at `path`.
void writeZip(const std::filesystem::path& path, const std::vector<Entry>& entries);

// Writes an archive straight from its structures, cheaply even for a million
// entries: `count` stored files "Quintark.app/<i>" whose central records all
// declare `declared` bytes (in a ZIP64 field where 32 bits do not hold it)
// and share one empty local header, behind a ZIP64 end record.
void writeDeclaredZip(const std::filesystem::path& path, std::uint64_t count, std::uint64_t declared = 0);

// The raw bytes of an archive, with the few edits the hostile cases need.
class ZipBytes {
 public:
  explicit ZipBytes(const std::filesystem::path& path);
  void save(const std::filesystem::path& path) const;

  // Replaces every occurrence (names appear in the local and central headers).
  void replaceAll(std::string_view from, std::string_view to);
  void setDeclaredSize(std::string_view name, std::uint32_t size);  // both headers
  void setCentralSize(std::string_view name, std::uint32_t size);   // central directory only
  void setCrc(std::string_view name, std::uint32_t crc);            // both headers
  std::uint32_t crc(std::string_view name) const;
  std::uint32_t localHeaderOffset(std::string_view name) const { return static_cast<std::uint32_t>(local(name)); }
  // Saturates the central record's local header offset and puts the offset in
  // a ZIP64 field of its own, as writers of archives over 4 GiB do (another
  // `tag` leaves the offset in a field no reader knows).
  void moveOffsetToZip64Field(std::string_view name, std::uint16_t tag = 0x0001);
  // Moves the directory's counts and place into a ZIP64 end record with its
  // locator, leaving the plain end record saturated as large writers do.
  void useZip64End();

 private:
  std::size_t central(std::string_view name) const;
  std::size_t local(std::string_view name) const;
  std::uint32_t u32(std::size_t at) const;
  void put32(std::size_t at, std::uint32_t value);
  std::string bytes_;
};

}  // namespace ziptest
