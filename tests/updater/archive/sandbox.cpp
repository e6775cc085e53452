/*
 * Builds a throwaway folder shaped like the updater's surroundings and records trees as text so
 * that tests can compare them before and after an operation. The constructor creates the job
 * directory plus siblings and parent files that extraction must leave alone. describeTree walks a
 * folder, checks each entry with lstat so links are described rather than followed, and writes one
 * line per entry; outsideExtraction applies it to the whole root minus the online folder.
 */
#include "sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ziptest {
Sandbox::Sandbox()
    : root(fs::canonical(folder_.path())),
      job(root / "outer" / "update-0123456789abcdef0123456789abcdef"),
      archive(root / "artifact.zip") {
  fs::create_directories(job);
  fs::create_directories(root / "outer" / "other");
  writeFile(root / "outer" / "neighbour.txt", "neighbour");
  writeFile(root / "secret.txt", "secret");
}

std::map<std::string, std::string> Sandbox::outsideExtraction() const { return describeTree(root, online()); }

std::map<std::string, std::string> describeTree(const fs::path& folder, const fs::path& skip) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    // The skip test compares whole paths, so skip must be built the same way as the iterator's
    // paths, here from root; disabling recursion also keeps the skipped folder's contents out.
    if (!skip.empty() && path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat " + path.string());
    std::ostringstream description;
    // Only the low twelve mode bits go in, in octal, e.g. "644 file neighbour".
    description << std::oct << (status.st_mode & 07777) << std::dec << ' ';
    if (S_ISLNK(status.st_mode)) {
      description << "link " << fs::read_symlink(path).string();
    } else if (S_ISDIR(status.st_mode)) {
      description << "folder";
    } else if (S_ISREG(status.st_mode)) {
      const std::string content = readFile(path);
      // Up to 64 bytes are shown as is; larger content is reduced to its length and a std::hash of
      // it.
      if (content.size() <= 64) {
        description << "file " << content;
      } else {
        description << "file of " << content.size() << " bytes, hash " << std::hash<std::string>{}(content);
      }
    } else {
      description << "other";
    }
    tree[path.lexically_relative(folder).string()] = description.str();
  }
  return tree;
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace ziptest
