/*
 * Builds zip archives for the archive tests and edits their raw bytes afterwards. The Entry
 * helpers describe each member by name, data, Unix mode and creator; writeZip turns a list of them
 * into a file through libzip. ZipBytes loads a file whole, finds a member through the
 * end-of-central-directory record and its central entries, and patches headers in place until save
 * writes it back. writeDeclaredZip skips libzip and writes a ZIP64 archive whose central directory
 * declares many entries and large sizes with almost no data.
 */
#include "zip_fixture.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace ziptest {

Entry fileEntry(std::string name, std::string data, std::uint32_t permissions) {
  // Creator 3 is the Unix host code, so the mode travels in the high 16 bits of the external
  // attributes; no explicit attributes, deflated.
  return Entry{std::move(name), std::move(data), S_IFREG | permissions, 3, std::nullopt, true};
}

Entry executableEntry(std::string name, std::string data) { return fileEntry(std::move(name), std::move(data), 0755); }

Entry folderEntry(std::string name, std::uint32_t permissions) {
  return Entry{std::move(name), {}, S_IFDIR | permissions, 3, std::nullopt, true};
}

Entry linkEntry(std::string name, std::string target) {
  // The link's target text is its data, with 0777 permissions.
  Entry entry{std::move(name), std::move(target), S_IFLNK | 0777, 3, std::nullopt, false};
  // Links are stored uncompressed.
  entry.deflate = false;
  return entry;
}

// typeBits are file-type mode bits, always combined with 0644.
Entry specialEntry(std::string name, std::uint32_t typeBits) { return Entry{std::move(name), {}, typeBits | 0644, 3, std::nullopt, true}; }

Entry folderByModeEntry(std::string name) {
  // Takes a file entry's name and data but gives it a folder's mode, so name and mode disagree.
  Entry entry = fileEntry(std::move(name), "");
  entry.mode = S_IFDIR | 0755;
  return entry;
}

// Files, an empty file, executables, a framework whose links are relative (Current to A, Py to
// Versions/Current/Py, self to "."), and one "__MACOSX" fork entry beside the bundle.
std::vector<Entry> releaseBundle() {
  return {
      folderEntry("Quintark.app/"),
      folderEntry("Quintark.app/Contents/"),
      fileEntry("Quintark.app/Contents/Info.plist", "<plist>bundle</plist>"),
      executableEntry("Quintark.app/Contents/MacOS/Quintark", "#!/bin/sh\necho shell\n"),
      executableEntry("Quintark.app/Contents/MacOS/QuintarkEngine", std::string(200000, 'e')),
      fileEntry("Quintark.app/Contents/Resources/library.html", "<html></html>"),
      fileEntry("Quintark.app/Contents/Resources/empty", ""),
      executableEntry("Quintark.app/Contents/Frameworks/Py.framework/Versions/A/Py", "binary"),
      linkEntry("Quintark.app/Contents/Frameworks/Py.framework/Versions/Current", "A"),
      linkEntry("Quintark.app/Contents/Frameworks/Py.framework/Py", "Versions/Current/Py"),
      linkEntry("Quintark.app/Contents/Resources/self", "."),
      fileEntry("__MACOSX/Quintark.app/Contents/._Info.plist", "fork"),
  };
}

std::uint32_t crc32Of(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // Reflected CRC-32 with polynomial 0xedb88320, computed bit by bit; 0u - (crc & 1) is all ones
    // when the low bit is set and zero otherwise. For example, crc32Of("") is ~0xffffffff, which
    // is 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The library's writer refuses to set a Unicode Path field itself; it is
// written under this stand-in tag and renamed in the bytes afterwards.
constexpr zip_uint16_t standInTag = 0x5151;  // "QQ"

void writeZip(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  int code = 0;
  // ZIP_TRUNCATE discards any archive already at path, so a test can rewrite the same file.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) throw std::runtime_error("zip_open failed: " + std::to_string(code));
  // The error text is read before zip_discard frees the archive, and the half-built archive is
  // never written.
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      std::string text = what + ": " + zip_strerror(zip);
      zip_discard(zip);
      throw std::runtime_error(text);
    }
  };
  for (const Entry& entry : entries) {
    // The buffer is not copied, so entry.data must outlive zip_close; the caller's entries vector
    // guarantees that.
    zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
    check(source != nullptr, "zip_source_buffer " + entry.name);
    const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
    // A source not taken by an archive stays the caller's to free.
    if (index < 0) zip_source_free(source);
    check(index >= 0, "zip_file_add " + entry.name);
    const auto at = static_cast<zip_uint64_t>(index);
    check(zip_set_file_compression(zip, at, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0,
          "compression " + entry.name);
    // Without explicit attributes the mode goes in the high 16 bits: S_IFREG | 0644, i.e. 0100644,
    // becomes 0100644 << 16.
    check(zip_file_set_external_attributes(zip, at, 0, entry.creator,
                                           entry.attributes.value_or(entry.mode << 16)) == 0,
          "attributes " + entry.name);
    if (entry.unicodePath) {
      // Unicode Path layout: version byte 1, the CRC-32 of the header name in little-endian order,
      // then the name to use.
      std::string field(1, '\1');
      const std::uint32_t crc = crc32Of(entry.name);
      for (int i = 0; i < 4; ++i) field += static_cast<char>((crc >> (8 * i)) & 0xff);
      field += *entry.unicodePath;
      check(zip_file_extra_field_set(zip, at, standInTag, ZIP_EXTRA_FIELD_NEW,
                                     reinterpret_cast<const zip_uint8_t*>(field.data()),
                                     static_cast<zip_uint16_t>(field.size()), ZIP_FL_CENTRAL) == 0,
            "extra field " + entry.name);
    }
  }
  check(zip_close(zip) == 0, "zip_close " + path.string());
  // Only archives with a Unicode Path field need the tag renamed in the bytes.
  bool renamed = false;
  for (const Entry& entry : entries) renamed = renamed || entry.unicodePath.has_value();
  if (renamed) {
    ZipBytes bytes(path);
    bytes.replaceAll("QQ", "up");  // 0x7075, little-endian
    bytes.save(path);
  }
}

ZipBytes::ZipBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // Every later edit works on this in-memory copy until save writes it out.
  bytes_ = content.str();
}

void ZipBytes::save(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes_;
}

void ZipBytes::replaceAll(std::string_view from, std::string_view to) {
  // Equal lengths keep every offset in the archive valid; the search resumes after each
  // replacement so replaced text is not scanned again.
  if (from.size() != to.size()) throw std::logic_error("replacement must keep the length");
  for (size_t at = bytes_.find(from); at != std::string::npos; at = bytes_.find(from, at + to.size()))
    bytes_.replace(at, from.size(), to);
}

std::uint32_t ZipBytes::u32(std::size_t at) const {
  std::uint32_t value = 0;
  // Little-endian read; at() throws if the four bytes run past the end.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes_.at(at + i));
  return value;
}

void ZipBytes::put32(std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}

static std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                    (static_cast<unsigned char>(bytes.at(at + 1)) << 8));
}

// Walks the central directory from the end-of-central-directory record.
std::size_t ZipBytes::central(std::string_view name) const {
  // The end record's signature is searched from the back; its 16-bit entry count sits at 10 and
  // the directory's start at 16. Each central record is 46 fixed bytes, then name, extra and
  // comment, whose lengths sit at 28, 30 and 32; the first name that matches wins.
  const size_t end = bytes_.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end of central directory");
  const std::uint16_t count = u16(bytes_, end + 10);
  std::size_t at = u32(end + 16);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint16_t nameLength = u16(bytes_, at + 28);
    if (std::string_view(bytes_).substr(at + 46, nameLength) == name) return at;
    at += 46 + nameLength + u16(bytes_, at + 30) + u16(bytes_, at + 32);
  }
  throw std::runtime_error("no central entry " + std::string(name));
}

// The local header's offset sits at byte 42 of the central record.
std::size_t ZipBytes::local(std::string_view name) const { return u32(central(name) + 42); }

void ZipBytes::setDeclaredSize(std::string_view name, std::uint32_t size) {
  // The uncompressed size sits at 22 in the local header; the central copy is set too, so both
  // agree.
  put32(local(name) + 22, size);
  setCentralSize(name, size);
}

// Only the central uncompressed size at 24 changes; the local header keeps its value.
void ZipBytes::setCentralSize(std::string_view name, std::uint32_t size) { put32(central(name) + 24, size); }

void ZipBytes::setCrc(std::string_view name, std::uint32_t crc) {
  // The CRC sits at 14 in the local header and at 16 in the central record.
  put32(local(name) + 14, crc);
  put32(central(name) + 16, crc);
}

std::uint32_t ZipBytes::crc(std::string_view name) const { return u32(central(name) + 16); }

void ZipBytes::moveOffsetToZip64Field(std::string_view name, std::uint16_t tag) {
  // The offset moves into an extra field with the given tag and 8 bytes of data, inserted right
  // after the name; the record's extra length grows by 12 and the 32-bit field becomes 0xffffffff,
  // so the offset must be read from the extra field.
  const std::size_t record = central(name);
  const std::uint64_t offset = u32(record + 42);
  std::string field{static_cast<char>(tag & 0xff), static_cast<char>(tag >> 8), '\x08', '\x00'};
  for (int i = 0; i < 8; ++i) field += static_cast<char>((offset >> (8 * i)) & 0xff);
  const std::size_t extraLength = u16(bytes_, record + 30);
  bytes_.insert(record + 46 + u16(bytes_, record + 28), field);
  bytes_.at(record + 30) = static_cast<char>((extraLength + field.size()) & 0xff);
  bytes_.at(record + 31) = static_cast<char>((extraLength + field.size()) >> 8);
  put32(record + 42, 0xffffffffu);
  // The directory grew; it still starts where it did.
  const size_t end = bytes_.rfind(std::string("PK\x05\x06", 4));
  // The directory size at end+12 grows by the 12 inserted bytes.
  put32(end + 12, u32(end + 12) + static_cast<std::uint32_t>(field.size()));
}

void ZipBytes::useZip64End() {
  // A ZIP64 end record and its locator go right before the classic end record, copying its count,
  // size and offset.
  const size_t end = bytes_.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end of central directory");
  const std::uint64_t count = u16(bytes_, end + 10);
  const std::uint64_t size = u32(end + 12);
  const std::uint64_t offset = u32(end + 16);
  auto little = [](std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  std::string records("PK\x06\x06", 4);
  little(records, 44, 8);  // size of the rest of the record
  little(records, 45, 2);  // made by
  little(records, 45, 2);  // needed
  little(records, 0, 4);   // this disk
  little(records, 0, 4);   // the directory's disk
  little(records, count, 8);
  little(records, count, 8);
  little(records, size, 8);
  little(records, offset, 8);
  records.append("PK\x06\x07", 4);
  little(records, 0, 4);    // the disk of the ZIP64 end record
  little(records, end, 8);  // where the ZIP64 end record starts
  little(records, 1, 4);    // disks
  bytes_.insert(end, records);
  const size_t moved = end + records.size();
  // The classic record's entry counts at 8 and 10 become 0xffff, and its size and offset become
  // 0xffffffff, so the ZIP64 values must be used.
  for (size_t at : {moved + 8, moved + 10}) bytes_.replace(at, 2, "\xff\xff");
  put32(moved + 12, 0xffffffffu);
  put32(moved + 16, 0xffffffffu);
}

void writeDeclaredZip(const std::filesystem::path& path, std::uint64_t count, std::uint64_t declared) {
  auto little = [](std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  // A size of 0xffffffff or more needs ZIP64: the central size field is saturated and a 12-byte
  // extra field with tag 0x0001 holds the real size.
  const bool wide = declared >= 0xffffffffu;
  const std::string first = "Quintark.app/0";
  // A single empty, stored local header named "Quintark.app/0"; every central record points to it
  // at offset 0, so the file stays small whatever count is.
  std::string bytes("PK\x03\x04", 4);
  little(bytes, 10, 2);  // needed
  little(bytes, 0, 2);   // flags
  little(bytes, 0, 2);   // stored
  little(bytes, 0, 4);   // time and date
  little(bytes, 0, 4);   // CRC-32 of nothing
  little(bytes, 0, 4);
  little(bytes, 0, 4);
  little(bytes, first.size(), 2);
  little(bytes, 0, 2);
  bytes += first;
  const std::uint64_t directory = bytes.size();
  // One record, copied and patched per entry: the test code runs unoptimised.
  std::string record("PK\x01\x02", 4);
  little(record, 0x031e, 2);  // made by: Unix
  little(record, 45, 2);
  little(record, 0, 2);
  little(record, 0, 2);
  little(record, 0, 4);
  little(record, 0, 4);
  little(record, 0, 4);                               // compressed
  little(record, wide ? 0xffffffffu : declared, 4);   // uncompressed
  little(record, 0, 2);                               // name length, patched
  little(record, wide ? 12 : 0, 2);                   // extra
  little(record, 0, 2);                               // comment
  little(record, 0, 2);                               // disk
  little(record, 0, 2);                               // internal attributes
  little(record, std::uint64_t{0100644} << 16, 4);
  little(record, 0, 4);  // every record leads to the one local header
  std::string extra;
  if (wide) {
    little(extra, 0x0001, 2);
    little(extra, 8, 2);
    little(extra, declared, 8);
  }
  const std::size_t fixedLength = record.size();
  // Room for the longest names, made once; `used` is what holds records.
  std::vector<char> all(bytes.size() + count * (fixedLength + 24 + extra.size()));
  std::memcpy(all.data(), bytes.data(), bytes.size());
  std::size_t used = bytes.size();
  char name[32] = "Quintark.app/";
  for (std::uint64_t i = 0; i < count; ++i) {
    // The index digits follow the 13-byte prefix; index 42 gives "Quintark.app/42", length 15,
    // which goes in the low byte at offset 28.
    const int digits = std::snprintf(name + 13, sizeof name - 13, "%llu", static_cast<unsigned long long>(i));
    const std::size_t nameLength = 13 + static_cast<std::size_t>(digits);
    record[28] = static_cast<char>(nameLength);
    std::memcpy(all.data() + used, record.data(), fixedLength);
    std::memcpy(all.data() + used + fixedLength, name, nameLength);
    if (!extra.empty()) std::memcpy(all.data() + used + fixedLength + nameLength, extra.data(), extra.size());
    used += fixedLength + nameLength + extra.size();
  }
  // The directory is everything after the local header; the ZIP64 end record follows it directly,
  // at end64.
  const std::uint64_t size = used - directory;
  const std::uint64_t end64 = used;
  bytes.assign("PK\x06\x06", 4);
  little(bytes, 44, 8);
  little(bytes, 45, 2);
  little(bytes, 45, 2);
  little(bytes, 0, 4);
  little(bytes, 0, 4);
  little(bytes, count, 8);
  little(bytes, count, 8);
  little(bytes, size, 8);
  little(bytes, directory, 8);
  bytes.append("PK\x06\x07", 4);
  little(bytes, 0, 4);
  little(bytes, end64, 8);
  little(bytes, 1, 4);
  // The classic end record carries only saturated counts, size and offset, so these must be read
  // from the ZIP64 record.
  bytes.append("PK\x05\x06", 4);
  little(bytes, 0, 4);
  little(bytes, 0xffff, 2);
  little(bytes, 0xffff, 2);
  little(bytes, 0xffffffffu, 4);
  little(bytes, 0xffffffffu, 4);
  little(bytes, 0, 2);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(all.data(), static_cast<std::streamsize>(used));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace ziptest
