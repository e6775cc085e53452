/*
 * Reads the engine's session file and turns it into the session's addresses. Each level (data
 * directory, its "session" directory, then ".access.json") is opened relative to the descriptor of
 * the level above and checked through fstat on that descriptor, so a path is never looked up again
 * after its check. The file is read once, checked again for change, decoded, and must hold exactly
 * a port equal to the origin's port and a key of the expected form. That key is then joined to the
 * origin to form the bootstrap URL.
 */
#include "shell/session/private_session.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/json_decode.h"
#include "base/path.h"
#include "base/unique_fd.h"

namespace quintark {

namespace {

// The accepted file size is 1 to 4096 bytes; the read buffer holds one byte more.
constexpr std::size_t kMaxSessionFileSize = 4096;

// HOME is used only when set and non-empty, then the password entry of the real user, then "/" as
// a last resort.
std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

// O_NOFOLLOW refuses a symbolic link at the last component, and O_NONBLOCK keeps the open of a
// FIFO from waiting for a writer; the later S_ISREG or S_ISDIR check refuses such a node.
base::UniqueFd openPrivate(int directoryFd, const char* name, int extraFlags) {
  return base::UniqueFd(::openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | extraFlags));
}

// Any write, truncation, chmod or replacement between the two fstat calls changes the size, a
// timestamp or the inode.
bool sameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A link count of exactly 1 refuses a file also reachable through a hard link elsewhere.
bool acceptableSessionFile(const struct stat& s) {
  return S_ISREG(s.st_mode) && s.st_uid == getuid() && s.st_nlink == 1 && (s.st_mode & 0777) == 0600 &&
         s.st_size >= 1 && s.st_size <= static_cast<off_t>(kMaxSessionFileSize);
}

// A number that is not a boolean and holds an integral value.
std::optional<long long> integralPort(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // A value above LLONG_MAX cannot be held in the result and is refused; JSON booleans are not
    // numbers and fall through to absent.
    if (value.is_number_unsigned()) {
      auto u = value.get<unsigned long long>();
      if (u > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
      return static_cast<long long>(u);
    }
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Outside this range the conversion to an integer is undefined; no port lives there.
    if (!std::isfinite(d) || d < -9.0e18 || d > 9.0e18) return std::nullopt;
    auto asInteger = static_cast<long long>(d);
    // Only whole values pass: 8080.0 gives 8080, 8080.5 is refused.
    if (static_cast<double>(asInteger) != d) return std::nullopt;
    return asInteger;
  }
  return std::nullopt;
}

std::string bootstrapText(const Url& origin, const std::string& key) {
  std::string text = origin.scheme() + "://";
  if (origin.userInfo()) text += *origin.userInfo() + "@";
  text += origin.host().value_or("");
  if (origin.portText()) text += ":" + *origin.portText();
  text += origin.path();
  text += "?unlock=" + key;
  if (origin.fragment()) text += "#" + *origin.fragment();
  return text;
}

}  // namespace

std::expected<std::filesystem::path, WindowError> privateDataURL() {
  const char* value = std::getenv("QUINTARK_DATA_DIR");
  if (!value) return homeDirectory() / "Library/Application Support/Quintark";
  std::string text(value);
  // An empty or relative value is refused, whereas an unset variable falls back to the home
  // directory.
  if (text.empty() || text.front() != '/') return std::unexpected(WindowError::invalidSession);
  return base::cleanPath(text);
}

bool ownedPrivateDirectory(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == getuid() && (status.st_mode & 0777) == 0700;
}

std::expected<SessionAddress, SessionReadError> readPrivateSession(const std::filesystem::path& dataURL,
                                                                   const Url& origin) {
  const auto refuse = [] { return std::unexpected(SessionReadError{WindowError::invalidSession}); };

  base::UniqueFd data = openPrivate(AT_FDCWD, dataURL.c_str(), O_DIRECTORY);
  struct stat status{};
  if (!data || ::fstat(data.get(), &status) != 0 || !ownedPrivateDirectory(status)) return refuse();

  base::UniqueFd session = openPrivate(data.get(), "session", O_DIRECTORY);
  if (!session || ::fstat(session.get(), &status) != 0 || !ownedPrivateDirectory(status)) return refuse();

  base::UniqueFd file = openPrivate(session.get(), ".access.json", 0);
  struct stat before{};
  if (!file || ::fstat(file.get(), &before) != 0 || !acceptableSessionFile(before)) return refuse();

  // One read asking for one byte more than the limit catches a file that grew.
  std::array<char, kMaxSessionFileSize + 1> buffer{};
  ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
  // The count must equal the size seen by fstat before the read, so a file that shrank or grew is
  // refused.
  if (count < 1 || count > static_cast<ssize_t>(kMaxSessionFileSize) || count != before.st_size) return refuse();

  struct stat after{};
  if (::fstat(file.get(), &after) != 0 || !sameStatus(before, after)) return refuse();

  // Exactly the bytes read: a NUL or anything after the value is not JSON.
  auto decoded = base::decodeJson(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  if (!decoded) {
    // A member named twice is JSON, but not the file's two members.
    if (decoded.error().failure == base::JsonDecodeFailure::repeatedKey) return refuse();
    return std::unexpected(SessionReadError{SessionParseError{std::move(decoded.error().message)}});
  }
  const nlohmann::json& json = *decoded;
  // Exactly two members, so extra members are refused as well.
  if (!json.is_object() || json.size() != 2 || !json.contains("port") || !json.contains("bootstrap_key")) {
    return refuse();
  }

  std::optional<long long> port = integralPort(json.at("port"));
  std::optional<unsigned> originPort = origin.port();
  // An origin with no port, or a port that differs from the file's, is refused.
  if (!port || !originPort || *port != static_cast<long long>(*originPort)) return refuse();

  static const std::regex keyForm("[A-Za-z0-9_-]{43}");
  const nlohmann::json& key = json.at("bootstrap_key");
  if (!key.is_string() || !std::regex_match(key.get_ref<const std::string&>(), keyForm)) return refuse();

  std::optional<Url> bootstrap = Url::parse(bootstrapText(origin, key.get<std::string>()));
  if (!bootstrap) return refuse();
  return SessionAddress(origin, *bootstrap);
}

}  // namespace quintark
