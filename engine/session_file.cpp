/*
 * Makes random tokens and writes the session file that gives a client the port and bootstrap key.
 * The text goes to a temporary name in the session directory, created with O_EXCL, then is
 * written, chmodded and synced before being renamed over .access.json, so a reader finds either
 * the earlier file or the complete new one.
 */
#include "engine/session_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/unique_fd.h"

namespace quintark::engine {
namespace {

// Reads errno when called, so it must come straight after the failing call; the error paths below
// call it before unlinkat, which could change errno.
std::unexpected<std::string> failure(const std::string& what) {
  return std::unexpected(what + ": " + std::strerror(errno));
}

// Retries on EINTR and continues after partial writes; any other result of zero or less is a
// failure.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

std::string randomToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes");
  }
  std::array<unsigned char, 48> encoded{};  // 44 characters and a NUL
  const int length = EVP_EncodeBlock(encoded.data(), bytes.data(), static_cast<int>(bytes.size()));
  // Base64 of 32 bytes is 11 groups of 4, so 44 characters ending in one '='. EVP_EncodeBlock adds
  // a NUL, so 45 bytes fit in 48. Dropping the '=' leaves 43, and swapping '+' and '/' for '-' and
  // '_' gives the URL-safe alphabet.
  std::string token(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
  while (!token.empty() && token.back() == '=') token.pop_back();
  for (char& c : token) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return token;
}

std::expected<void, std::string> writeSessionFile(const std::filesystem::path& data, unsigned port,
                                                  const std::string& bootstrapKey, const Faults& faults) {
  nlohmann::json content = {{"port", port}, {"bootstrap_key", bootstrapKey}};
  if (faults.has(Fault::sessionExtraKey)) content["version"] = 1;
  const std::string text = content.dump();

  // Relative to descriptors opened without following links, so a link planted
  // in place of the session directory cannot redirect the write.
  base::UniqueFd dataDir(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dataDir.get() < 0) return failure("cannot open " + data.string());
  base::UniqueFd sessionDir(::openat(dataDir.get(), "session", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sessionDir.get() < 0) return failure("cannot open the session directory");

  // A random suffix together with O_EXCL keeps two writers from sharing one temporary file.
  const std::string temporary = ".access.json." + randomToken().substr(0, 12) + ".tmp";
  base::UniqueFd file(::openat(sessionDir.get(), temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return failure("cannot create the session file");
  // The mode given to openat is narrowed by the umask, but fchmod is not, so the file ends up with
  // exactly this mode.
  const mode_t mode = faults.has(Fault::sessionMode0644) ? 0644 : 0600;
  if (!writeAll(file.get(), text) || ::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0) {
    const auto error = failure("cannot write the session file");
    ::unlinkat(sessionDir.get(), temporary.c_str(), 0);
    return error;
  }
  // A rename within one directory replaces .access.json in a single step.
  if (::renameat(sessionDir.get(), temporary.c_str(), sessionDir.get(), ".access.json") != 0) {
    const auto error = failure("cannot rename the session file");
    ::unlinkat(sessionDir.get(), temporary.c_str(), 0);
    return error;
  }
  ::fsync(sessionDir.get());
  return {};
}

}  // namespace quintark::engine
