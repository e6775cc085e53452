#include "shell/session/private_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "tests/support/subprocess.h"

namespace quintark {
namespace {

using testing::TempDir;
using testing::writeTextFile;

const std::string kKey = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_aBcDe";  // 43 characters

std::string payload(const std::string& port, const std::string& key = kKey) {
  return "{\"port\":" + port + ",\"bootstrap_key\":\"" + key + "\"}";
}

// A data directory laid out as the engine leaves it, which each case then spoils.
class PrivateSession : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    data = dir / "data";
    session = data + "/session";
    file = session + "/.access.json";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
    writeTextFile(file, payload("54321"), 0600);
  }

  std::expected<SessionAddress, SessionReadError> read(const char* origin = "http://127.0.0.1:54321/") {
    return readPrivateSession(data, *Url::parse(origin));
  }

  bool refusedAsInvalidSession() {
    auto result = read();
    return !result && std::holds_alternative<WindowError>(result.error()) &&
           std::get<WindowError>(result.error()) == WindowError::invalidSession;
  }

  TempDir dir;
  std::string data, session, file;
};

TEST_F(PrivateSession, AcceptsTheEnginesFileAndBuildsTheBootstrapUrl) {
  auto result = read();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->origin().text(), "http://127.0.0.1:54321/");
  EXPECT_EQ(result->bootstrap().text(), "http://127.0.0.1:54321/?unlock=" + kKey);
}

TEST_F(PrivateSession, AcceptsAnIntegralFloatingPointPortAndAnyMemberOrder) {
  writeTextFile(file, "{\"bootstrap_key\":\"" + kKey + "\",\"port\":54321.0}", 0600);
  EXPECT_TRUE(read());
}

TEST_F(PrivateSession, RefusesEveryFileItCannotTrust) {
  struct Case {
    const char* what;
    std::function<void(PrivateSession&)> spoil;
  } cases[] = {
      {"file mode 0644", [](PrivateSession& t) { ::chmod(t.file.c_str(), 0644); }},
      {"file mode 0400", [](PrivateSession& t) { ::chmod(t.file.c_str(), 0400); }},
      {"file mode 0700", [](PrivateSession& t) { ::chmod(t.file.c_str(), 0700); }},
      {"4097 bytes", [](PrivateSession& t) { writeTextFile(t.file, std::string(4097, 'a')); }},
      {"empty file", [](PrivateSession& t) { writeTextFile(t.file, ""); }},
      {"missing file", [](PrivateSession& t) { ::unlink(t.file.c_str()); }},
      {"second hard link",
       [](PrivateSession& t) { ::link(t.file.c_str(), (t.dir / "second").c_str()); }},
      {"link to a valid file",
       [](PrivateSession& t) {
         writeTextFile(t.dir / "other", payload("54321"));
         ::unlink(t.file.c_str());
         ::symlink((t.dir / "other").c_str(), t.file.c_str());
       }},
      {"directory in its place",
       [](PrivateSession& t) {
         ::unlink(t.file.c_str());
         ::mkdir(t.file.c_str(), 0700);
       }},
      {"fifo in its place",
       [](PrivateSession& t) {
         ::unlink(t.file.c_str());
         ::mkfifo(t.file.c_str(), 0600);
       }},
      {"data directory 0755", [](PrivateSession& t) { ::chmod(t.data.c_str(), 0755); }},
      {"session directory 0750", [](PrivateSession& t) { ::chmod(t.session.c_str(), 0750); }},
      {"data directory is a link",
       [](PrivateSession& t) {
         ::rename(t.data.c_str(), (t.dir / "real").c_str());
         ::symlink((t.dir / "real").c_str(), t.data.c_str());
       }},
      {"session directory is a link",
       [](PrivateSession& t) {
         ::rename(t.session.c_str(), (t.data + "/real").c_str());
         ::symlink("real", t.session.c_str());
       }},
      {"missing data directory",
       [](PrivateSession& t) { std::filesystem::remove_all(t.data); }},
      {"port true", [](PrivateSession& t) { writeTextFile(t.file, payload("true")); }},
      {"port as text", [](PrivateSession& t) { writeTextFile(t.file, payload("\"54321\"")); }},
      {"port 54322", [](PrivateSession& t) { writeTextFile(t.file, payload("54322")); }},
      {"port 54321.5", [](PrivateSession& t) { writeTextFile(t.file, payload("54321.5")); }},
      {"port 1e300", [](PrivateSession& t) { writeTextFile(t.file, payload("1e300")); }},
      {"port null", [](PrivateSession& t) { writeTextFile(t.file, payload("null")); }},
      {"key of 42", [](PrivateSession& t) { writeTextFile(t.file, payload("54321", kKey.substr(1))); }},
      {"key of 44", [](PrivateSession& t) { writeTextFile(t.file, payload("54321", kKey + "x")); }},
      {"key with +", [](PrivateSession& t) { writeTextFile(t.file, payload("54321", "+" + kKey.substr(1))); }},
      {"key with padding", [](PrivateSession& t) { writeTextFile(t.file, payload("54321", kKey.substr(1) + "=")); }},
      {"key with newline",
       [](PrivateSession& t) { writeTextFile(t.file, payload("54321", kKey.substr(1) + "\\n")); }},
      {"extra key",
       [](PrivateSession& t) {
         writeTextFile(t.file, "{\"port\":54321,\"bootstrap_key\":\"" + kKey + "\",\"theme\":\"dark\"}");
       }},
      {"missing key", [](PrivateSession& t) { writeTextFile(t.file, "{\"port\":54321}"); }},
      {"repeated key, last one valid",
       [](PrivateSession& t) {
         writeTextFile(t.file, "{\"port\":\"x\",\"port\":54321,\"bootstrap_key\":\"" + kKey + "\"}");
       }},
      {"repeated key, both valid",
       [](PrivateSession& t) {
         writeTextFile(t.file, "{\"port\":54321,\"bootstrap_key\":\"" + kKey + "\",\"port\":54321}");
       }},
      {"array at the top", [](PrivateSession& t) { writeTextFile(t.file, "[54321]"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data);
    SetUp();
    ASSERT_TRUE(read()) << "fixture not valid before spoiling";
    c.spoil(*this);
    EXPECT_TRUE(refusedAsInvalidSession());
  }
}

TEST_F(PrivateSession, RefusesFilesOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(refusedAsInvalidSession());
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(refusedAsInvalidSession());
}

TEST_F(PrivateSession, ReportsTheParserErrorForTextThatIsNotJson) {
  writeTextFile(file, "{\"port\":54321,");
  auto result = read();
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<SessionParseError>(result.error()));
}

// Whatever the parser trips over (a number beyond a double, a NUL, bytes after
// the value), the read fails with the parser's error instead of throwing.
TEST_F(PrivateSession, ReportsTheParserErrorForEveryTextThatDoesNotDecode) {
  const std::string member = "\"bootstrap_key\":\"" + kKey + "\"";
  const std::string valid = "{\"port\":54321," + member + "}";
  const std::string cases[] = {
      payload("1e400"),
      payload("-1e400"),
      payload("4.5e312"),
      "{\"port\":54321," + member + ",\"x\":1e400}",
      "{\"port\":1e400,",
      valid + std::string(1, '\0') + "{\"anything\":1}",
      valid + std::string(1, '\0'),
      valid + "{}",
      valid + " x",
      std::string(1, '\0') + valid,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    writeTextFile(file, text, 0600);
    auto result = read();
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<SessionParseError>(result.error()));
  }
  writeTextFile(file, valid + " \n", 0600);  // trailing whitespace is still one JSON text
  EXPECT_TRUE(read());
}

TEST_F(PrivateSession, RefusesAnOriginOfAnotherPort) {
  EXPECT_FALSE(read("http://127.0.0.1:54322/"));
}

TEST_F(PrivateSession, NeverRepairsWhatItRefuses) {
  ::chmod(file.c_str(), 0644);
  EXPECT_FALSE(read());
  struct stat s{};
  ASSERT_EQ(::stat(file.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0644u);
}

class DataDirectoryVariable : public ::testing::Test {
 public:
  void SetUp() override {
    if (const char* v = std::getenv("QUINTARK_DATA_DIR")) saved = v;
  }
  void TearDown() override {
    if (saved) ::setenv("QUINTARK_DATA_DIR", saved->c_str(), 1);
    else ::unsetenv("QUINTARK_DATA_DIR");
  }
  std::optional<std::string> saved;
};

TEST_F(DataDirectoryVariable, IsStandardisedAndMustBeAbsolute) {
  struct Case {
    const char* value;
    std::optional<std::string> dataDirectory;
  } cases[] = {
      {"/var/quintark", "/var/quintark"},
      {"/var/./x/../quintark/", "/var/quintark"},
      {"/", "/"},
      {"relative/dir", std::nullopt},
      {"./dir", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    ::setenv("QUINTARK_DATA_DIR", c.value, 1);
    auto result = privateDataURL();
    if (c.dataDirectory) {
      ASSERT_TRUE(result) << c.value;
      EXPECT_EQ(result->string(), *c.dataDirectory);
    } else {
      ASSERT_FALSE(result) << c.value;
      EXPECT_EQ(result.error(), WindowError::invalidSession);
    }
  }
}

TEST_F(DataDirectoryVariable, DefaultsToTheHomeApplicationSupportFolder) {
  ::unsetenv("QUINTARK_DATA_DIR");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  auto result = privateDataURL();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->string(), std::string(home) + "/Library/Application Support/Quintark");
}

TEST(OwnedPrivateDirectory, RequiresADirectoryOfThisUserWithMode0700) {
  struct stat s{};
  s.st_mode = S_IFDIR | 0700;
  s.st_uid = ::getuid();
  EXPECT_TRUE(ownedPrivateDirectory(s));
  s.st_mode = S_IFDIR | 0701;
  EXPECT_FALSE(ownedPrivateDirectory(s));
  s.st_mode = S_IFREG | 0700;
  EXPECT_FALSE(ownedPrivateDirectory(s));
  s.st_mode = S_IFDIR | 0700;
  s.st_uid = ::getuid() + 1;
  EXPECT_FALSE(ownedPrivateDirectory(s));
}

}  // namespace
}  // namespace quintark
