/*
 * Builds the zip archives the benchmarks read. Two writers go through libzip and take each file's
 * bytes from a callback source, so file data is made while zip_close writes it and is never held
 * whole in memory. writeArchive lays out an app-bundle tree of folders, version links and files
 * whose sizes are skewed and then scaled to a byte total. writeLargeFilesArchive writes a few
 * equal-size files. writeManyEntriesArchive writes the raw bytes of a Zip64 archive itself: a
 * central directory of empty entries that all point at one local header.
 */
#include "bench_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zipbench {
namespace {

// Xorshift generator. A zero state stays zero forever, which is why the source callback ORs the
// seed with 1.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Returns a value in [0, n). n must not be zero.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// One file's data, generated on demand from its seed.
struct Content {
  std::uint64_t seed;
  std::uint64_t size;
  bool text;
  // Reset at each ZIP_SOURCE_OPEN, so every open replays the same bytes from the seed.
  Rng rng{1};
  // Bytes handed out since the last open. Reads stop when this reaches size.
  std::uint64_t produced = 0;

  // Text mode copies whole words and cuts the last one to fit. For example, n = 10 with "update "
  // first copies 7 bytes, then the first 3 bytes of the next word. Binary mode writes 8 bytes per
  // generator step, then one byte per step for a tail shorter than 8.
  void fill(char* out, std::uint64_t n) {
    static const char* const words[] = {"update ", "bundle ", "Quintark ", "firmware ", "device ",  "restore ",
                                        "backup ", "engine ", "session ",  "library ",  "resource\n", "0x1f2e3d "};
    std::uint64_t i = 0;
    if (text) {
      while (i < n) {
        const char* word = words[rng.below(12)];
        const std::uint64_t length = std::min<std::uint64_t>(std::strlen(word), n - i);
        std::memcpy(out + i, word, length);
        i += length;
      }
    } else {
      for (; i + 8 <= n; i += 8) {
        const std::uint64_t value = rng.next();
        std::memcpy(out + i, &value, 8);
      }
      for (; i < n; ++i) out[i] = static_cast<char>(rng.next());
    }
  }
};

// libzip's callback source. Each case answers one command for the Content passed as state.
zip_int64_t contentSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* content = static_cast<Content*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      content->rng = Rng{content->seed | 1};
      content->produced = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Clamped to the remaining size. Once produced equals size this returns 0, which libzip
      // takes as end of data.
      const std::uint64_t n = std::min<std::uint64_t>(length, content->size - content->produced);
      content->fill(static_cast<char*>(data), n);
      content->produced += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, nullptr);
      zip_stat_init(stat);
      stat->size = content->size;
      // A fixed mtime keeps the archive's bytes the same from run to run.
      stat->mtime = 1700000000;
      stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
      // The source owns its Content, which was allocated with new. It is freed here and nowhere
      // else.
      delete content;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // Lists exactly the commands handled above. The -1 ends the list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

void check(zip_t* zip, bool ok, const std::string& what) {
  // Turns a failed libzip step into an exception carrying zip's own error text.
  if (!ok) throw std::runtime_error(what + ": " + zip_strerror(zip));
}

}  // namespace

ArchiveSummary writeArchive(const std::string& path, const ArchiveShape& shape) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) throw std::runtime_error("zip_open " + path + " failed: " + std::to_string(code));
  ArchiveSummary summary;
  Rng rng{0x9e3779b97f4a7c15ull};

  auto add = [&](const std::string& name, zip_source_t* source, std::uint32_t mode, bool deflate) {
    check(zip, source != nullptr, "source " + name);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // When zip_file_add fails the source stays the caller's, so it is freed here before check
    // throws.
    if (index < 0) zip_source_free(source);
    check(zip, index >= 0, "add " + name);
    const auto at = static_cast<zip_uint64_t>(index);
    check(zip, zip_set_file_compression(zip, at, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0, "method");
    // The Unix mode goes in the upper 16 bits of the external attributes, with file type and
    // permissions together.
    check(zip, zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, mode << 16) == 0, "attributes");
  };
  auto addFolder = [&](const std::string& name) {
    // An empty buffer source under a name ending in "/" makes a folder entry.
    add(name, zip_source_buffer(zip, nullptr, 0, 0), S_IFDIR | 0755, false);
    ++summary.folders;
  };
  // zip_source_buffer does not copy, and the data is read at zip_close, so each link target string
  // must live until then.
  std::vector<std::unique_ptr<std::string>> linkTexts;
  auto addLink = [&](const std::string& name, const std::string& target) {
    linkTexts.push_back(std::make_unique<std::string>(target));
    add(name, zip_source_buffer(zip, linkTexts.back()->data(), linkTexts.back()->size(), 0), S_IFLNK | 0755, false);
    ++summary.links;
  };

  // Layout: frameworks with version links, then resource folders of files.
  const std::uint64_t frameworks = 25;
  const std::uint64_t filesPerFolder = 40;
  const std::uint64_t links = frameworks * 2;
  // The entry count is split among links, resource folders, the 3 top folders, 3 folders per
  // framework and the files. For entries = 10000: budget 9950, folderCount 9950/41 = 242,
  // fileCount 9950 - 242 - 3 - 75 = 9630, and 9630 + 242 + 3 + 75 + 50 = 10000. entries must be
  // large enough that neither subtraction wraps.
  const std::uint64_t budget = shape.entries - links;
  const std::uint64_t folderCount = std::max<std::uint64_t>(1, budget / (filesPerFolder + 1));
  const std::uint64_t fileCount = budget - folderCount - 3 - frameworks * 3;

  // Sizes: 90% small (0.25-8 KiB), 9.7% medium (16-160 KiB), 0.3% large (0.5-2 MiB),
  // then scaled to the requested total.
  std::vector<std::uint64_t> sizes(fileCount);
  std::uint64_t planned = 0;
  for (auto& size : sizes) {
    const std::uint64_t roll = rng.below(1000);
    if (roll < 900) size = 256 + rng.below(8 * 1024 - 256);
    else if (roll < 997) size = 16 * 1024 + rng.below(144 * 1024);
    else size = 512 * 1024 + rng.below(1536 * 1024);
    planned += size;
  }
  // planned is zero only when there are no files. Truncating each scaled size can leave
  // summary.bytes a little under shape.bytes.
  const double scale = static_cast<double>(shape.bytes) / static_cast<double>(planned);
  for (auto& size : sizes) size = static_cast<std::uint64_t>(static_cast<double>(size) * scale);

  addFolder("Quintark.app/");
  addFolder("Quintark.app/Contents/");
  addFolder("Quintark.app/Contents/Frameworks/");
  std::uint64_t next = 0;
  auto addFile = [&](const std::string& name, std::uint32_t permissions) {
    // Seed and kind are drawn from the same generator after all sizes, so the archive is fully set
    // by its shape.
    auto* content = new Content{rng.next(), sizes[next++], rng.below(2) == 0};
    // Text content is deflated and binary content is stored.
    const bool deflate = content->text;
    summary.bytes += content->size;
    ++(deflate ? summary.deflated : summary.stored);
    add(name, zip_source_function(zip, contentSource, content), S_IFREG | permissions, deflate);
    ++summary.files;
  };
  for (std::uint64_t f = 0; f < frameworks; ++f) {
    const std::string root = "Quintark.app/Contents/Frameworks/Lib" + std::to_string(f) + ".framework/";
    addFolder(root);
    addFolder(root + "Versions/");
    addFolder(root + "Versions/A/");
    addFile(root + "Versions/A/Lib" + std::to_string(f), 0755);
    addLink(root + "Versions/Current", "A");
    addLink(root + "Lib" + std::to_string(f), "Versions/Current/Lib" + std::to_string(f));
  }
  for (std::uint64_t d = 0; d < folderCount && next < sizes.size(); ++d) {
    // Fifty sets go under each part folder, so set 120 lands in part2.
    const std::string folder = "Quintark.app/Contents/Resources/part" + std::to_string(d / 50) + "/set" +
                               std::to_string(d) + "/";
    addFolder(folder);
    for (std::uint64_t i = 0; i < filesPerFolder && next < sizes.size(); ++i)
      addFile(folder + "file" + std::to_string(i) + (i % 10 == 0 ? ".dylib" : ".py"), i % 10 == 0 ? 0755 : 0644);
  }
  while (next < sizes.size()) addFile("Quintark.app/Contents/Resources/rest" + std::to_string(next), 0644);

  // libzip reads every source and writes the archive here, so content errors surface at this call.
  check(zip, zip_close(zip) == 0, "close " + path);
  struct stat status;
  // archiveSize keeps its default if stat fails.
  if (::stat(path.c_str(), &status) == 0) summary.archiveSize = static_cast<std::uint64_t>(status.st_size);
  return summary;
}

ArchiveSummary writeLargeFilesArchive(const std::string& path, std::uint64_t count, std::uint64_t bytesEach,
                                      bool allStored) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) throw std::runtime_error("zip_open " + path + " failed: " + std::to_string(code));
  ArchiveSummary summary;
  Rng rng{0x243f6a8885a308d3ull};
  auto add = [&](const std::string& name, zip_source_t* source, std::uint32_t mode, bool deflate) {
    check(zip, source != nullptr, "source " + name);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip_source_free(source);
    check(zip, index >= 0, "add " + name);
    const auto at = static_cast<zip_uint64_t>(index);
    check(zip, zip_set_file_compression(zip, at, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0, "method");
    check(zip, zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, mode << 16) == 0, "attributes");
  };
  for (const char* folder : {"Quintark.app/", "Quintark.app/Contents/", "Quintark.app/Contents/Resources/"}) {
    add(folder, zip_source_buffer(zip, nullptr, 0, 0), S_IFDIR | 0755, false);
    ++summary.folders;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    // Unless allStored is set, even-indexed files are deflated text and odd-indexed ones are
    // stored binary.
    const bool text = !allStored && i % 2 == 0;
    auto* content = new Content{rng.next(), bytesEach, text};
    summary.bytes += bytesEach;
    ++(text ? summary.deflated : summary.stored);
    add("Quintark.app/Contents/Resources/large" + std::to_string(i), zip_source_function(zip, contentSource, content),
        S_IFREG | 0644, text);
    ++summary.files;
  }
  check(zip, zip_close(zip) == 0, "close " + path);
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) summary.archiveSize = static_cast<std::uint64_t>(status.st_size);
  return summary;
}

void writeManyEntriesArchive(const std::string& path, std::uint64_t count) {
  std::string bytes;
  auto little = [&bytes](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  const std::string first = "Quintark.app/0";
  bytes.append("PK\x03\x04", 4);
  // Local header: version needed 10, then flags, method (stored), time and date, CRC and both
  // sizes, all zero.
  for (const auto& [value, width] : {std::pair{10, 2}, {0, 2}, {0, 2}, {0, 4}, {0, 4}, {0, 4}, {0, 4}}) little(value, width);
  little(first.size(), 2);
  little(0, 2);
  bytes += first;
  // The central directory starts right after the one local header. Its offset is recorded for the
  // Zip64 end record.
  const std::uint64_t directory = bytes.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string name = "Quintark.app/" + std::to_string(i);
    bytes.append("PK\x01\x02", 4);
    // Version made by: the upper byte 3 marks Unix, so readers honour the mode in the external
    // attributes.
    little(0x031e, 2);
    little(45, 2);
    // Flags, method, time and date, CRC, compressed and uncompressed sizes, all zero: each entry
    // is empty.
    for (const auto& [value, width] : {std::pair{0, 2}, {0, 2}, {0, 4}, {0, 4}, {0, 4}, {0, 4}}) little(value, width);
    little(name.size(), 2);
    // Extra length, comment length, starting disk and internal attributes, all zero.
    for (int field = 0; field < 4; ++field) little(0, 2);
    little(std::uint64_t{0100644} << 16, 4);
    // Local header offset 0. Every entry points at the single header written above.
    little(0, 4);
    bytes += name;
  }
  const std::uint64_t size = bytes.size() - directory;
  const std::uint64_t end64 = bytes.size();
  bytes.append("PK\x06\x06", 4);
  // Size of the Zip64 end record after its first 12 bytes: 56 - 12 = 44.
  little(44, 8);
  little(45, 2);
  little(45, 2);
  little(0, 4);
  little(0, 4);
  // Entry counts on this disk and in total, both with full 64-bit width.
  little(count, 8);
  little(count, 8);
  little(size, 8);
  little(directory, 8);
  // Zip64 locator: disk 0, the offset of the Zip64 end record, 1 disk in all.
  bytes.append("PK\x06\x07", 4);
  little(0, 4);
  little(end64, 8);
  little(1, 4);
  bytes.append("PK\x05\x06", 4);
  little(0, 4);
  // The 0xffff and 0xffffffff values in the classic end record tell readers to take counts and
  // offsets from the Zip64 record.
  little(0xffff, 2);
  little(0xffff, 2);
  little(0xffffffffu, 4);
  little(0xffffffffu, 4);
  little(0, 2);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
    throw std::runtime_error("cannot write " + path);
}

}  // namespace zipbench
