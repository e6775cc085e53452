#include "tests/updater/support/files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace updater::testing {

void writeFile(const std::string& path, const std::string& bytes, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::string makeJobDirectory(const std::string& parent, const std::string& identifier) {
  const std::string path = parent + "/update-" + identifier;
  std::filesystem::create_directories(path);
  ::chmod(path.c_str(), 0700);
  return path;
}

std::string diskImageBytes(std::size_t size, char fill) {
  std::string bytes(size, fill);
  bytes.replace(size - 512, 4, "koly");
  return bytes;
}

std::string zipLikeBytes(std::size_t size) {
  std::string bytes(size, 'z');
  bytes.replace(0, 4, std::string("PK\x03\x04", 4));
  return bytes;
}

std::string sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace updater::testing
