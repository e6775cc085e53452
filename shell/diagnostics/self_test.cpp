/*
 * Builds a throw-away data directory under the temporary directory and plants a valid session file
 * that must read back. It then replaces that file with one bad variant at a time and records
 * whether readPrivateSession refuses each one. The address rules are checked directly against the
 * parsed origin. The results go out as one JSON line mapping check names to booleans. Any failure
 * of the fixture work throws RuntimeFailure, which wrapperSelfTest turns into a failing line and
 * status 1; the directory is removed either way.
 */
#include "shell/diagnostics/self_test.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/common/os.h"
#include "shell/common/output_line.h"
#include "shell/session/private_session.h"
#include "shell/session/session_address.h"
#include "shell/common/uuid.h"

namespace quintark {

namespace {

namespace fs = std::filesystem;

constexpr const char* kOriginLine = "http://127.0.0.1:54321/";

// Any failure of the fixture work itself, as opposed to a failed check.
struct RuntimeFailure {};

// Turns a failed fixture step into RuntimeFailure, so it is reported as a broken run rather than
// as a failed check.
void require(bool ok) {
  if (!ok) throw RuntimeFailure{};
}

fs::path temporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  return (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
}

std::string newBootstrapKey() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char random[43];
  require(os::fillRandom(random, sizeof random));
  std::string key;
  // Each of the 43 random bytes picks one of the 64 characters; since 64 divides 256, no character
  // is favoured. For example, byte 200 gives 200 % 64 = 8, which is 'I'.
  for (unsigned char byte : random) key += alphabet[byte % 64];
  return key;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // O_NOFOLLOW makes the open fail on a symlink at path, and O_TRUNC replaces each planted variant
  // whole. The 0600 applies only on creation, hence the setMode after every write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  require(fd >= 0);
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // Close runs even after a short write, and a failed close also fails the step.
  ok = (::close(fd) == 0) && ok;
  require(ok);
}

void setMode(const fs::path& path, mode_t mode) { require(::chmod(path.c_str(), mode) == 0); }

// Creates `path` with every missing directory above it (the temporary
// directory itself among them), each with `mode`; existing ones stay as they are.
void createDirectories(const fs::path& path, mode_t mode) {
  fs::path partial;
  for (const fs::path& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) == 0) continue;
    struct stat status{};
    // For an absolute path the first part is "/", which already exists. Any existing part must be
    // a directory; every other mkdir error fails the fixture.
    require(errno == EEXIST && ::stat(partial.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
  }
}

// The port is taken as JSON so that a variant can plant a boolean instead of a number.
std::string payload(const nlohmann::json& port, const std::string& key) {
  return nlohmann::json{{"port", port}, {"bootstrap_key", key}}.dump();
}

// True only when URLs that differ from the origin in scheme, host, port or user info are not
// owned, a non-root path is not the trusted document, and origin lines with a query or with port
// 70000 fail to parse.
bool originGuard(const SessionAddress& session) {
  return !session.owns("https://127.0.0.1:54321/") && !session.owns("http://localhost:54321/") &&
         !session.owns("http://127.0.0.1:54322/") && !session.owns("http://attacker@127.0.0.1:54321/") &&
         !session.trustedDocument("http://127.0.0.1:54321/api/file") &&
         !SessionAddress::originFromLine("http://127.0.0.1:54321/?unlock=pebble") &&
         !SessionAddress::originFromLine("http://127.0.0.1:70000/");
}

std::map<std::string, bool> runChecks(const fs::path& root) {
  const fs::path sessionDir = root / "session";
  const fs::path sessionFile = sessionDir / ".access.json";

  createDirectories(sessionDir, 0700);
  // mkdir's mode passes through the umask, and root may already exist; chmod makes it exactly
  // 0700.
  setMode(root, 0700);

  const std::string key = newBootstrapKey();
  const std::string baseline = payload(54321, key);
  writeFile(sessionFile, baseline);
  setMode(sessionFile, 0600);

  std::optional<Url> origin = SessionAddress::originFromLine(kOriginLine);
  require(origin.has_value());
  // The baseline has to be accepted, or the refusals below would prove nothing.
  auto session = readPrivateSession(root, *origin);
  require(session.has_value());

  const auto refused = [&] { return !readPrivateSession(root, *origin).has_value(); };
  std::map<std::string, bool> result;
  // Getting this far counts as native_window passing; the catch path reports it false.
  result["native_window"] = true;
  result["origin_guard"] = originGuard(*session);

  writeFile(sessionFile, baseline);
  // The same valid content, but readable by group and others.
  setMode(sessionFile, 0644);
  result["session_permissions"] = refused();

  // 4097 bytes with owner-only mode, so only the size or the content can make the reader refuse
  // it.
  writeFile(sessionFile, std::string(4097, 'a'));
  setMode(sessionFile, 0600);
  result["session_size"] = refused();

  writeFile(sessionFile, payload(true, key));
  setMode(sessionFile, 0600);
  result["port_type"] = refused();

  // Well-formed, but it names a port other than the origin's 54321.
  writeFile(sessionFile, payload(54322, key));
  setMode(sessionFile, 0600);
  result["port_match"] = refused();

  require(::unlink(sessionFile.c_str()) == 0);
  const fs::path other = root / "other";
  writeFile(other, baseline);
  setMode(other, 0600);
  // The session file becomes a symlink to an accepted copy of the baseline, so only the link
  // itself can cause a refusal.
  require(::symlink(other.c_str(), sessionFile.c_str()) == 0);
  result["session_symlink"] = refused();
  return result;
}

}  // namespace

int wrapperSelfTest() {
  // A fresh UUID per run keeps runs from sharing a directory.
  const fs::path root = temporaryDirectory() / ("quintark-window-check-" + newUuidString());
  int status = 1;
  bool printed = false;
  try {
    std::map<std::string, bool> result = runChecks(root);
    // std::map orders the keys; dump() writes no spaces.
    const std::string line = nlohmann::json(result).dump();
    // The status is 0 only when every check passed.
    status = 0;
    for (const auto& [name, passed] : result) {
      if (!passed) status = 1;
    }
    printed = printOutputLine(line);
  } catch (...) {
    status = 1;
    printed = printOutputLine("{\"native_window\":false}");
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  // A line that could not be printed fails the run even when every check passed.
  return printed ? status : 1;
}

}  // namespace quintark
