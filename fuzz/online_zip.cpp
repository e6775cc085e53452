// Extraction of the online release archive, with the rules that make it safe
// checked on the file system afterwards.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/sandbox.h"
#include "updater/archive/zip.h"

namespace {

namespace fs = std::filesystem;
using namespace quintark::fuzz;

// The one call into the decoder under test, and the comparison that must
// accept what it extracted.
updater::Result<updater::ExtractedTree> extract(const std::string& archive, const std::string& job) {
  return updater::extractOnlineZip(archive, job);
}
updater::Result<> compare(const std::string& archive, const std::string& bundle) {
  return updater::verifyCandidateArchive(archive, bundle);
}

// What lies in a tree, as lstat sees it, without following links.
struct Seen {
  mode_t mode;
  off_t size;
  std::int64_t modified;
  std::string linkText;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// The job directory's own times change when the extraction folder is made in it.
std::map<std::string, Seen> snapshot(const std::string& root, const std::string& skip) {
  const std::string parent = skip.substr(0, skip.rfind('/'));
  std::map<std::string, Seen> seen;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end; it != end;
       it.increment(error)) {
    if (error) std::abort();
    const std::string path = it->path().string();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) std::abort();
    Seen entry{status.st_mode, status.st_size,
               static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, {}};
    if (path == parent) entry.modified = 0;
    if (S_ISLNK(status.st_mode)) entry.linkText = fs::read_symlink(path).string();
    seen.emplace(path, entry);
  }
  return seen;
}

bool inside(const std::string& path, const std::string& folder) {
  return path == folder || path.starts_with(folder + "/");
}

std::uint32_t little(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The entry names of the central directory, byte for byte, as far as a plain
// reading of the end record finds them.
std::vector<std::string> rawNames(std::string_view zip) {
  std::vector<std::string> names;
  if (zip.size() < 22) return names;
  const std::size_t end = zip.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string_view::npos || end + 22 > zip.size()) return names;
  const std::uint32_t count = little(zip, end + 10, 2);
  std::size_t at = little(zip, end + 16, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 46 > zip.size() || zip.substr(at, 4) != std::string_view("PK\x01\x02", 4)) break;
    const std::size_t nameLength = little(zip, at + 28, 2);
    const std::size_t extra = little(zip, at + 30, 2);
    const std::size_t comment = little(zip, at + 32, 2);
    if (at + 46 + nameLength > zip.size()) break;
    names.emplace_back(zip.substr(at + 46, nameLength));
    at += 46 + nameLength + extra + comment;
  }
  return names;
}

// The names the zip reader itself reports, in entry order (it hands a NUL
// over as a space); none when it cannot open the archive.
std::optional<std::vector<std::string>> readerNames(const std::string& archive) {
  int error = 0;
  zip_t* reader = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (reader == nullptr) return std::nullopt;
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(reader, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(reader, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    names.emplace_back(name != nullptr ? name : "");
  }
  zip_discard(reader);
  return names;
}

// Whether the stored names are the directory the reader used: the same
// entries, each reported with its NULs as spaces. Only then is a stored name
// one that extraction could have written.
bool readerUsed(std::vector<std::string> stored, const std::vector<std::string>& reported) {
  if (stored.size() != reported.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::replace(stored[i].begin(), stored[i].end(), '\0', ' ');
    if (stored[i] != reported[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view zip(reinterpret_cast<const char*>(data), size);

  // A few folders above the job directory, so that a write that escapes
  // still lands where the snapshot sees it.
  const std::string root = sandbox() + "/zip";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  const std::string job = root + "/a/b/c/d/update-0123456789abcdef0123456789abcdef";
  fs::create_directories(job);
  const std::string archive = root + "/a/b/c/d/archive.zip";
  if (!writeFile(archive, zip) || !writeFile(root + "/a/decoy", "decoy") || !writeFile(job + "/plan.json", "{}"))
    std::abort();
  const std::string online = job + "/online";
  const std::string bundle = online + "/Quintark.app";

  const auto before = snapshot(root, online);
  const auto extracted = extract(archive, job);
  FUZZ_CHECK(snapshot(root, online) == before, "nothing outside the extraction folder is created or changed");
  if (!extracted) return 0;

  // A planted end record can lead to a second directory the reader never
  // used; its names were not extracted and are not judged.
  const std::vector<std::string> stored = rawNames(zip);
  const auto reported = readerNames(archive);
  if (reported && readerUsed(stored, *reported)) {
    for (const std::string& name : stored) {
      FUZZ_CHECK(name.starts_with("__MACOSX/") || name.find('\0') == std::string::npos,
                 "an entry name holding a NUL is refused");
    }
  }

  std::error_code error;
  for (fs::recursive_directory_iterator it(online, fs::directory_options::none, error), end; it != end;
       it.increment(error)) {
    FUZZ_CHECK(!error, "the extracted tree can be walked");
    const std::string path = it->path().string();
    FUZZ_CHECK(inside(path, bundle), "only the application folder is extracted");
    struct stat status {};
    FUZZ_CHECK(::lstat(path.c_str(), &status) == 0, "an extracted entry can be examined");
    if (S_ISLNK(status.st_mode)) {
      std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
      FUZZ_CHECK(resolved != nullptr, "every extracted link resolves");
      FUZZ_CHECK(inside(resolved.get(), bundle), "every extracted link resolves inside the bundle");
    } else {
      FUZZ_CHECK(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode), "only folders, files and links are made");
      FUZZ_CHECK((status.st_mode & 07777 & ~mode_t{0755}) == 0, "no extracted mode goes beyond 0755");
    }
  }
  if (fs::is_directory(fs::symlink_status(bundle))) {
    const auto compared = compare(archive, bundle);
    FUZZ_CHECK(compared.has_value(), "the archive comparison accepts the extracted tree");
    FUZZ_CHECK(updater::verifyCandidateExtracted(*extracted, bundle).has_value(),
               "the extraction's record accepts the extracted tree");
  }
  return 0;
}
