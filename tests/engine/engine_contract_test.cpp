// The stand-in engine as the shell sees it: command line, data directory,
// session file, origin line, HTTP gate, page hooks, export, and its lifetime.
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/engine/engine_test_support.h"
#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace quintark::testing {
namespace {

using namespace std::chrono_literals;

unsigned modeOf(const std::string& path) {
  struct stat status{};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// A running engine with a fresh data directory, unlocked by the tests.
class RunningEngine {
 public:
  // Members are built in declaration order, so temp_ exists before data_ is derived from it and
  // the engine starts with that path. The session file is read only after the origin line arrives,
  // which relies on the engine writing it first. Throws if no line comes within firstLine's
  // default limit or the output ends.
  explicit RunningEngine(const std::string& faults = {}, const std::string& dataName = "data")
      : data_(temp_ / dataName), engine_({.dataDir = data_, .faults = faults, .arguments = {}}) {
    const auto line = engine_.firstLine();
    if (!line) throw std::runtime_error("no origin line");
    origin_ = *line;
    const auto session = nlohmann::json::parse(readFile(sessionFile()));
    port_ = session.at("port").get<int>();
    key_ = session.at("bootstrap_key").get<std::string>();
  }

  // Each call builds a new client, so every request opens its own connection. The 5-second
  // timeouts keep a silent engine from hanging a test.
  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client;
  }
  // Unlocks and returns the session cookie ("name=value").
  std::string unlock() const {
    // Expects the 302 answer and keeps the Set-Cookie value up to its first ';', dropping the
    // attributes, e.g. "quintark_session=abc; HttpOnly" becomes "quintark_session=abc". Without a
    // ';', find returns npos and the whole header is kept.
    auto response = client().Get("/?unlock=" + key_);
    if (!response || response->status != 302) throw std::runtime_error("unlock failed");
    const std::string setCookie = response->get_header_value("Set-Cookie");
    return setCookie.substr(0, setCookie.find(';'));
  }
  // Unlocks afresh for every request, so each call makes two requests and relies on the key being
  // accepted more than once.
  httplib::Result get(const std::string& path) const {
    return client().Get(path, {{"Cookie", unlock()}});
  }

  std::string sessionFile() const { return data_ + "/session/.access.json"; }
  const std::string& data() const { return data_; }
  const std::string& origin() const { return origin_; }
  const std::string& key() const { return key_; }
  int port() const { return port_; }
  DirectEngine& process() { return engine_; }

 private:
  // Declared first so it is built before data_ and destroyed last: engine_ is SIGKILLed and reaped
  // by its destructor before the temporary directory object goes.
  TempDir temp_;
  std::string data_;
  DirectEngine engine_;
  std::string origin_;
  int port_ = 0;
  std::string key_;
};

// The first line feed must be the last character, so the output is exactly one line. The JSON
// parser accepts that trailing line feed as whitespace.
TEST(EngineCommandLine, SelfTestPrintsOneJsonLine) {
  const auto result = runProcess({enginePath(), "--self-test"});
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
  EXPECT_TRUE(nlohmann::json::parse(result.out).is_object());
}

// Each set must give exit status 2, nothing on standard output and the usage text on standard
// error. The sets cover an unknown flag, a missing or non-numeric port, a port above 65535, a
// parent pid of 0, a stray argument, a repeated flag, and --help or --self-test combined with
// another flag.
TEST(EngineCommandLine, RefusesWhatItDoesNotKnowWithUsage) {
  const std::vector<std::vector<std::string>> refused = {
      {"--self-test", "--no-open"}, {"--open"},          {"--port"},           {"--port", "x"},
      {"--port", "70000"},          {"--parent-pid", "0"}, {"--no-open", "extra"}, {"--no-open", "--no-open"},
      {"--help", "--no-open"},      {"--no-open", "--help"},
  };
  for (const auto& arguments : refused) {
    std::vector<std::string> argv{enginePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = runProcess(argv);
    // Failures are labelled by the first argument only, so several sets that start with
    // "--no-open" share a label.
    EXPECT_EQ(result.exitStatus, 2) << arguments[0];
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("usage:"), std::string::npos);
  }
}

// Unlike a refusal, help alone prints the usage on standard output, exits with 0 and writes
// nothing to standard error.
TEST(EngineCommandLine, HelpPrintsTheUsageOnStandardOutput) {
  const auto result = runProcess({enginePath(), "--help"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out.starts_with("usage: QuintarkEngine")) << result.out;
  EXPECT_NE(result.out.find("--parent-pid"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

// Whatever the mode, the self-test included: a mistyped fault never passes silently.
TEST(EngineCommandLine, RefusesAnUnknownFault) {
  // Three modes: serving, self-test, and no arguments at all. runProcess adds no defaults, so the
  // empty set really starts the engine bare.
  const std::vector<std::vector<std::string>> modes = {{"--no-open", "--port", "0"}, {"--self-test"}, {}};
  for (const auto& arguments : modes) {
    TempDir temp;
    std::vector<std::string> argv{enginePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // A valid name comes before the typo, so one known fault must not hide an unknown one.
    const auto result = runProcess(
        argv, {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", "no-origin, typo-fault"}});
    const std::string mode = arguments.empty() ? "(none)" : arguments[0];
    EXPECT_EQ(result.exitStatus, 2) << mode;
    EXPECT_NE(result.err.find("unknown fault in QUINTARK_ENGINE_FAULT: typo-fault"), std::string::npos)
        << mode << ": " << result.err;
    EXPECT_EQ(result.out, "") << mode;
    // The data directory must not exist, so the refusal comes before anything is created.
    EXPECT_FALSE(std::filesystem::exists(temp / "data")) << mode;
  }
}

// The working directory is the temporary one, so a wrongly created relative directory would appear
// under it. Exit status 1 separates this refusal from the usage errors, which exit with 2.
TEST(EngineCommandLine, RefusesARelativeDataDirectory) {
  TempDir temp;
  const auto result =
      runProcess({enginePath(), "--no-open"}, {{"QUINTARK_DATA_DIR", "relative/data"}}, temp.path());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(result.out.empty());
  EXPECT_FALSE(std::filesystem::exists(temp / "relative"));
}

// "nested/data" makes the engine create a missing intermediate directory too. The mode checks then
// need the data and session directories at 0700 and the session file at 0600.
TEST(EngineStart, WritesAPrivateSessionFileBeforeTheOriginLine) {
  RunningEngine engine({}, "nested/data");
  EXPECT_TRUE(std::regex_match(engine.origin(), std::regex(R"(http://127\.0\.0\.1:[0-9]{1,5}/)")));
  EXPECT_EQ(engine.origin(), "http://127.0.0.1:" + std::to_string(engine.port()) + "/");

  EXPECT_EQ(modeOf(engine.data()), 0700u);
  EXPECT_EQ(modeOf(engine.data() + "/session"), 0700u);
  EXPECT_EQ(modeOf(engine.sessionFile()), 0600u);
  const auto session = nlohmann::json::parse(readFile(engine.sessionFile()));
  ASSERT_TRUE(session.is_object());
  // Exactly two keys. RunningEngine has already read "port" and "bootstrap_key" with at(), so
  // these are the two.
  EXPECT_EQ(session.size(), 2u);
  EXPECT_TRUE(session.at("port").is_number_integer());
  // Exactly 43 characters from the URL-safe base64 alphabet, with no padding.
  EXPECT_TRUE(std::regex_match(engine.key(), std::regex("[A-Za-z0-9_-]{43}")));
  // Nothing but the session file is left in the session directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(engine.data() + "/session"), {}), 1);
}

// Both engines run at once with port 0, so the system cannot give them the same listening port.
// Each has its own temporary directory.
TEST(EngineStart, KeysDifferBetweenRuns) {
  RunningEngine first;
  RunningEngine second;
  EXPECT_NE(first.key(), second.key());
  EXPECT_NE(first.port(), second.port());
}

// Each block destroys its engine before the next one starts. With the extra key the file still
// parses, because RunningEngine reads only the two keys it needs.
TEST(EngineStart, SessionFaultsChangeTheFileAsNamed) {
  {
    RunningEngine engine("session-mode-0644");
    EXPECT_EQ(modeOf(engine.sessionFile()), 0644u);
  }
  {
    RunningEngine engine("session-extra-key");
    const auto session = nlohmann::json::parse(readFile(engine.sessionFile()));
    EXPECT_EQ(session.size(), 3u);
    EXPECT_TRUE(session.contains("port") && session.contains("bootstrap_key"));
  }
}

// Uses DirectEngine directly because "no-origin" gives RunningEngine no line to wait for.
TEST(EngineStart, OutputFaultsShapeTheOriginLine) {
  TempDir temp;
  {
    DirectEngine engine({.dataDir = temp / "a", .faults = "origin-crlf", .arguments = {}});
    const auto line = engine.firstLine();
    ASSERT_TRUE(line);
    // firstLine strips only the '\n', so a CRLF line keeps its '\r'.
    EXPECT_TRUE(line->ends_with("/\r"));
  }
  {
    DirectEngine engine({.dataDir = temp / "b", .faults = "long-line", .arguments = {}});
    const auto line = engine.firstLine();
    ASSERT_TRUE(line);
    // At least 70000 characters is more than firstLine's 65536-byte chunk, so the line has to be
    // gathered over several reads.
    EXPECT_GE(line->size(), 70000u);
  }
  {
    // Nothing is printed before the session file is written, nor after it: the
    // whole output, read to its end once the engine is stopped, is empty.
    DirectEngine engine({.dataDir = temp / "c", .faults = "no-origin", .arguments = {}});
    // With no origin line, the session file is the sign that the engine has started. readAll then
    // reads to end of file after the exit and must find nothing at all.
    ASSERT_TRUE(waitForFile(temp / "c/session/.access.json"));
    engine.signal(SIGTERM);
    ASSERT_TRUE(engine.waitForExit(kHangLimit));
    EXPECT_EQ(engine.readAll(kHangLimit), "");
  }
}

TEST(EngineHttp, ListensOnTheLoopbackAddressOnly) {
  RunningEngine engine;
  httplib::Client other("127.0.0.2", engine.port());
  other.set_connection_timeout(2);
  EXPECT_FALSE(other.Get("/"));
  EXPECT_TRUE(engine.client().Get("/"));
}

// Every path, known or not, answers 403 without the cookie, and the body never names the product.
TEST(EngineHttp, RefusesEverythingWithoutTheSessionCookie) {
  RunningEngine engine;
  for (const std::string path : {"/", "/frame", "/app.js", "/config.js", "/api/export/sample.ipa", "/missing"}) {
    auto response = engine.client().Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 403) << path;
    EXPECT_EQ(response->body.find("Quintark"), std::string::npos) << path;
  }
  // The bootstrap key used as the cookie value is refused, so the session cookie is something
  // other than the key.
  auto forged = engine.client().Get("/", {{"Cookie", "quintark_session=" + engine.key()}});
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
}

TEST(EngineHttp, RefusesAWrongOrAmbiguousKey) {
  RunningEngine engine;
  std::string wrong = engine.key();
  // Swapping the first character between 'A' and 'B' always changes it and keeps it inside the key
  // alphabet.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  const std::string right = "/?unlock=" + engine.key();
  // A repeated key is refused even when both copies are right (the HTTP
  // library alone would fold them into one), also under an escaped name.
  for (const std::string& query :
       std::vector<std::string>{"/?unlock=" + wrong, "/?unlock=", "/?unlock=" + engine.key().substr(1),
                                right + "&unlock=" + wrong, right + "&unlock=" + engine.key(),
                                right + "&%75nlock=" + engine.key(), right + "&x=1&unlock=" + engine.key(), right + "&unlock"}) {
    // The cases are a wrong key, an empty key, a 42-character key, right then wrong, right twice,
    // a second copy under "%75nlock" (0x75 is 'u'), a second copy after another parameter, and a
    // bare "unlock" with no value. Each must give 403 and no cookie.
    auto response = engine.client().Get(query);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 403) << query;
    EXPECT_FALSE(response->has_header("Set-Cookie")) << query;
  }
}

TEST(EngineHttp, TheBootstrapUrlSetsAStrictCookieAndRedirectsToTheRoot) {
  RunningEngine engine;
  // Two passes show the key is not used up by the first unlock.
  for (int attempt = 0; attempt < 2; ++attempt) {  // it answers again later (retry)
    auto response = engine.client().Get("/?unlock=" + engine.key());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->get_header_value("Location"), "/");
    const std::string cookie = response->get_header_value("Set-Cookie");
    EXPECT_TRUE(cookie.starts_with("quintark_session=")) << cookie;
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
  }
}

// Each check is a substring search, so it pins the presence of each hook but not its place. Only
// the dialog check also fixes the element that carries the settings id.
TEST(EngineHttp, ThePageCarriesEveryHook) {
  RunningEngine engine;
  auto page = engine.get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("Quintark"), std::string::npos);
  for (const std::string id : {"qk-settings-button", "qk-account-button", "qk-settings-dialog", "qk-update-download",
                               "qk-library-path", "firmware-path", "https://example.org/", "accept=\".ipa\"",
                               "/api/export/sample.ipa", "src=\"/frame\""}) {
    EXPECT_NE(page->body.find(id), std::string::npos) << id;
  }
  EXPECT_NE(page->body.find("<dialog id=\"qk-settings-dialog\""), std::string::npos);

  auto script = engine.get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  for (const std::string hook : {"window.qkShowSettings", "window.qkAccount", "window.applyTheme",
                                 "window.QuintarkHasActiveFirmwareOperation", "'quintark-theme'", "showModal",
                                 "'chooseFirmware', {}", "'installUpdate', true", "'themeChanged'",
                                 "window.webkit && window.webkit.messageHandlers"}) {
    EXPECT_NE(script->body.find(hook), std::string::npos) << hook;
  }

  auto frame = engine.get("/frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 200);
  EXPECT_NE(frame->body.find("https://example.org/"), std::string::npos);
}

// The match assumes compact JSON with no spaces after ':' or ','. The library path is the data
// directory plus "/Library", and the fault list is empty.
TEST(EngineHttp, ConfigNamesTheMacosPlatformAndTheLibraryPath) {
  RunningEngine engine;
  auto config = engine.get("/config.js");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  EXPECT_NE(config->body.find("\"os\":\"macos\""), std::string::npos) << config->body;
  EXPECT_NE(config->body.find("\"library_path\":\"" + engine.data() + "/Library\""), std::string::npos);
  EXPECT_NE(config->body.find("\"faults\":[]"), std::string::npos);
}

// Three page faults must appear in the script's fault list, and "page-wrong-os" must switch the
// reported os to windows. "noise-lines" must not reach the script at all. Whether "page-wrong-os"
// itself is listed is not checked.
TEST(EngineHttp, PageFaultsReachThePageScript) {
  RunningEngine engine("page-wrong-os,page-no-settings,page-no-firmware-hook,firmware-active,noise-lines");
  auto config = engine.get("/config.js");
  ASSERT_TRUE(config);
  EXPECT_NE(config->body.find("\"os\":\"windows\""), std::string::npos);
  for (const std::string name : {"page-no-settings", "page-no-firmware-hook", "firmware-active"}) {
    EXPECT_NE(config->body.find("\"" + name + "\""), std::string::npos) << name;
  }
  EXPECT_EQ(config->body.find("noise-lines"), std::string::npos);
}

TEST(EngineHttp, ExportsAValidSampleIpaAsAnAttachment) {
  RunningEngine engine;
  auto response = engine.get("/api/export/sample.ipa");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(response->get_header_value("Content-Disposition"), "attachment; filename=\"Sample.ipa\"");

  // The buffer source is created with freep 0, so libzip does not free the response's memory.
  // ZIP_CHECKCONS makes opening also check the archive's consistency.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(response->body.data(), response->body.size(), 0, &error);
  ASSERT_NE(source, nullptr);
  zip_t* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr) << zip_error_strerror(&error);
  EXPECT_GE(zip_name_locate(archive, "Payload/Sample.app/Info.plist", 0), 0);
  zip_close(archive);
  zip_error_fini(&error);
}

TEST(EngineHttp, ExportFaultsBreakTheTransferOrLeaveTheOrigin) {
  {
    // The receiver keeps whatever bytes arrive. The result is empty because the connection closes
    // before the announced length, yet some of the body must have come through.
    RunningEngine engine("export-truncated");
    std::string body;
    auto response = engine.client().Get("/api/export/sample.ipa", {{"Cookie", engine.unlock()}},
                                         [&](const char* data, std::size_t length) {
                                           body.append(data, length);
                                           return true;
                                         });
    EXPECT_FALSE(response);  // the connection closes before the announced length
    EXPECT_GT(body.size(), 0u);
  }
  {
    // A plain engine supplies the full body, whose length N is the reference for the slow one.
    RunningEngine plain;
    auto whole = plain.get("/api/export/sample.ipa");
    ASSERT_TRUE(whole);
    RunningEngine engine("export-slow");
    std::string announced;
    std::string body;
    // The whole length is announced; the client gives up once the first byte
    // after the first part has come.
    auto response = engine.client().Get(
        "/api/export/sample.ipa", {{"Cookie", engine.unlock()}},
        [&](const httplib::Response& head) {
          announced = head.get_header_value("Content-Length");
          return true;
        },
        [&](const char* data, std::size_t length) {
          body.append(data, length);
          // The receiver accepts chunks while it holds at most N-8 bytes, and cancels on the chunk
          // that goes past that. For N=1000 it stops once it holds more than 992 bytes, and the
          // test expects that point to come before all 1000 have arrived.
          return body.size() <= whole->body.size() - 8;
        });
    EXPECT_FALSE(response);
    EXPECT_EQ(announced, std::to_string(whole->body.size()));
    EXPECT_GT(body.size(), whole->body.size() - 8);
    EXPECT_LT(body.size(), whole->body.size());
    EXPECT_TRUE(whole->body.starts_with(body));
  }
  {
    RunningEngine engine("export-redirect");
    auto response = engine.get("/api/export/sample.ipa");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->get_header_value("Location"),
              "http://localhost:" + std::to_string(engine.port()) + "/api/export/sample.ipa");
  }
}

TEST(EngineHttp, BootstrapAndBlankPageFaults) {
  {
    // The right key answers with the page itself and a cookie, where the plain engine answers with
    // a 302 redirect.
    RunningEngine engine("bootstrap-page");
    auto response = engine.client().Get("/?unlock=" + engine.key());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->has_header("Set-Cookie"));
    EXPECT_NE(response->body.find("Quintark"), std::string::npos);
  }
  {
    // The right key, refused: no cookie, and the page stays shut.
    RunningEngine engine("refuse-unlock");
    auto response = engine.client().Get("/?unlock=" + engine.key());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 403);
    EXPECT_FALSE(response->has_header("Set-Cookie"));
  }
  {
    // A 200 answer whose body lacks the product name.
    RunningEngine engine("blank-page");
    auto response = engine.get("/");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.find("Quintark"), std::string::npos);
  }
}

TEST(EngineHttp, ChunkedPageFaultSendsTheSamePageInChunks) {
  // A plain engine gives the reference page. httplib decodes the chunks, so the two bodies compare
  // byte for byte.
  RunningEngine plain;
  auto expected = plain.get("/");
  ASSERT_TRUE(expected);
  RunningEngine engine("chunked-page");
  auto response = engine.get("/");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(response->has_header("Content-Length"));
  EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response->body, expected->body);
  // Only the root page is affected.
  auto script = engine.get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->has_header("Content-Length"));
}

// The keep-alive connection stays open while the client object lives, i.e. through the shutdown.
// The engine must exit with status 0 within 2 seconds, although the wait allows 5.
TEST(EngineLifetime, EndsPromptlyOnSigterm) {
  RunningEngine engine;
  // A client connection held open must not delay the end.
  auto client = engine.client();
  client.set_keep_alive(true);
  ASSERT_TRUE(client.Get("/"));
  const auto sent = std::chrono::steady_clock::now();
  engine.process().signal(SIGTERM);
  const auto status = engine.process().waitForExit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
}

// Still running after 1.5 seconds and still answering. The destructor's SIGKILL ends it.
TEST(EngineLifetime, CanBeToldToIgnoreSigterm) {
  RunningEngine engine("ignore-sigterm");
  engine.process().signal(SIGTERM);
  EXPECT_FALSE(engine.process().waitForExit(1500ms));
  EXPECT_TRUE(engine.client().Get("/"));
}

// A forked child that just pauses serves as the parent. Explicit arguments replace DirectEngine's
// defaults, so "--no-open --port 0" must be given again.
TEST(EngineLifetime, EndsWhenTheParentPidIsGone) {
  TempDir temp;
  // A stand-in parent that we end and reap ourselves.
  pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::pause();
    ::_exit(0);
  }
  DirectEngine engine(
      {.dataDir = temp / "data", .faults = {}, .arguments = {"--no-open", "--port", "0", "--parent-pid", std::to_string(parent)}});
  ASSERT_TRUE(engine.firstLine());
  // Still running after 500 ms is taken as proof that the engine watches the parent rather than
  // exiting on its own.
  EXPECT_FALSE(engine.waitForExit(500ms));  // the parent still lives

  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  // Killing and reaping the parent removes its pid entirely. The engine must then end within half
  // of kHangLimit, i.e. 30 seconds.
  const auto gone = std::chrono::steady_clock::now();
  const auto status = engine.waitForExit(kHangLimit);
  ASSERT_TRUE(status);
  EXPECT_LT(std::chrono::steady_clock::now() - gone, kHangLimit / 2);
}

TEST(EngineLifetime, EndsWhenItsRealParentDiesEvenIfNobodyReapsIt) {
  TempDir temp;
  // sh starts the engine with its own pid as parent pid, reports the engine's
  // pid and waits; we kill sh and deliberately do not reap it at once. As a
  // subreaper, this process inherits the orphaned engine and can reap it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // "$0" is the engine path, given as the argument after the script. $$ is sh's own pid, used as
  // the parent pid. "echo $!" reports the background engine's pid, and "wait" keeps sh alive until
  // it is killed.
  const std::string script = "\"$0\" --no-open --port 0 --parent-pid $$ >/dev/null 2>&1 & echo $!; wait";
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    ::setenv("QUINTARK_DATA_DIR", (temp / "data").c_str(), 1);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), enginePath().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[1]);
  // At most 31 bytes are read, which keeps the terminating NUL. atoi stops at echo's line feed. A
  // single read is expected to bring the whole pid.
  char text[32] = {};
  ASSERT_GT(::read(ends[0], text, sizeof text - 1), 0);
  ::close(ends[0]);
  const pid_t engine = static_cast<pid_t>(std::atoi(text));
  ASSERT_GT(engine, 0);
  // Wait until it serves (its session file appears), then pull the parent away.
  for (int i = 0; i < 500 && !std::filesystem::exists(temp / "data/session/.access.json"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(processEnded(engine));
  ::kill(shell, SIGKILL);
  EXPECT_TRUE(waitForProcessEnd(engine, kHangLimit));
  ::waitpid(shell, nullptr, 0);
  if (!processEnded(engine)) ::kill(engine, SIGKILL);
  ::waitpid(engine, nullptr, 0);
}

// The helper faults start helpers outside the engine's process group and
// session, on file before the origin line: one stays the engine's child, one
// is orphaned from the start, and one of those ends at once.
TEST(EngineLifetime, HelperFaultsStartHelpersThatLeaveTheEnginesGroup) {
  // The test takes the helper-pids file in the order the faults are listed: the first helper is
  // the engine's child, the second is orphaned, and the third ends by itself. All three must be on
  // file by the time the origin line arrives.
  RunningEngine engine("setsid-helper,double-fork-helper,double-fork-helper-ends");
  const std::vector<pid_t> helpers = helperPids(engine.data());
  ASSERT_EQ(helpers.size(), 3u);
  const auto self = processInfo(engine.process().pid());
  ASSERT_TRUE(self.has_value());
  for (const pid_t helper : {helpers[0], helpers[1]}) {
    const auto info = processInfo(helper);
    ASSERT_TRUE(info.has_value()) << helper;
    EXPECT_TRUE(helperAlive(helper));
    EXPECT_NE(info->group, self->group);
    EXPECT_NE(info->session, self->session);
  }
  // The first helper keeps the engine as its parent while leaving its group and session; the
  // second has another parent.
  EXPECT_EQ(processInfo(helpers[0])->parent, engine.process().pid());
  EXPECT_NE(processInfo(helpers[1])->parent, engine.process().pid());
  EXPECT_TRUE(waitForProcessEnd(helpers[2], kHangLimit));
  // The engine's end does not end them.
  engine.process().signal(SIGTERM);
  ASSERT_TRUE(engine.process().waitForExit(kHangLimit));
  EXPECT_TRUE(helperAlive(helpers[0]));
  EXPECT_TRUE(helperAlive(helpers[1]));
  // The helpers outlive the engine, so they are killed here explicitly.
  killHelpers(helpers);
}

TEST(EngineLifetime, ExitEarlyFaultEndsBeforeAnyOutput) {
  TempDir temp;
  // The engine must exit with a nonzero status within 5 seconds and print nothing. Once it has
  // exited its end of the pipe is closed, so readAll meets end of file well before 100 ms.
  DirectEngine engine({.dataDir = temp / "data", .faults = "exit-early", .arguments = {}});
  const auto status = engine.waitForExit(5s);
  ASSERT_TRUE(status);
  // Uses lstat, so a symlink reports its own mode rather than its target's. The mask keeps the
  // permission bits plus setuid, setgid and sticky. A failed lstat is recorded as a test failure
  // and yields 0 from the zeroed struct.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
  EXPECT_EQ(engine.readAll(100ms), "");
}

}  // namespace
}  // namespace quintark::testing
