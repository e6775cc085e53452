#include "updater/system/json_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace updater {

Result<std::string> serializeJson(const Json& value) {
  std::string compact;
  try {
    // nlohmann's objects are std::map, so keys already come in byte order.
    compact = value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  } catch (const Json::exception& error) {
    return fail(verbatimError(error.what()));
  }
  // These characters only ever occur inside strings in compact output.
  std::string out;
  out.reserve(compact.size());
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < compact.size() && compact[i + 1] == '\x80' &&
               (compact[i + 2] == '\xA8' || compact[i + 2] == '\xA9')) {
      out += compact[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

Result<> writeAll(int fd, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("write", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Down to the disk itself where the system offers it, not just the drive cache.
Result<> flushToStableStorage(int fd, const std::string& path) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  // Only a file system without the full flush falls back; a real I/O error is the outcome.
  if (errno != ENOTSUP && errno != EINVAL && errno != ENOTTY) {
    return std::unexpected(systemError("fcntl F_FULLFSYNC", path, errno));
  }
#endif
  if (::fsync(fd) != 0) return std::unexpected(systemError("fsync", path, errno));
  return {};
}

Result<> writeAndRename(int folder, int fd, const std::string& part, const std::string& name, const std::string& bytes,
                        const std::string& shownPart) {
  auto written = writeAll(fd, bytes, shownPart);
  if (written) written = flushToStableStorage(fd, shownPart);
  ::close(fd);
  if (!written) return written;
  if (::renameat(folder, part.c_str(), folder, name.c_str()) != 0) {
    return std::unexpected(systemError("rename", shownPart, errno));
  }
  return {};
}

}  // namespace

Result<> writeJSON(const std::string& path, const Json& value) { return writeJSONAt(AT_FDCWD, path, value); }

Result<> writeJSONAt(int folder, const std::string& name, const Json& value, const std::string& shownFolder) {
  auto bytes = serializeJson(value);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string part = name + ".part";
  const std::string shownPart = shownFolder.empty() ? part : shownFolder + "/" + part;
  const int fd = ::openat(folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(systemError("open", shownPart, errno));
  auto outcome = writeAndRename(folder, fd, part, name, *bytes, shownPart);
  // After a successful rename the ".part" name is gone; a file there now
  // belongs to another writer.
  if (!outcome) ::unlinkat(folder, part.c_str(), 0);
  return outcome;
}

}  // namespace updater
