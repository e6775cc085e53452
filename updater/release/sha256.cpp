#include "updater/release/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "updater/system/os.h"

namespace updater {
namespace {

// Large enough that system calls and hashing set-up vanish next to the
// hashing itself; small enough to keep the peak memory of a 1 GiB check low.
constexpr std::size_t kBufferBytes = 1 << 20;

std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

std::optional<std::string> sha256Hex(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  os::adviseSequentialRead(fd);

  // One buffer per thread for the life of the process: a check hashes file
  // after file, and a fresh megabyte for each costs more than small files do.
  // Not zero-filled: every byte hashed was read first.
  thread_local const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferBytes);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kBufferBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  return hex(digest, length);
}

}  // namespace updater
