// The page probe, with the bundle's HTTP client module, against a scripted
// HTTP server on the loopback address.
#include "shell/diagnostics/page_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/common/unique_fd.h"

namespace quintark {
namespace {

using namespace std::chrono_literals;

// Only ends a probe that hangs; no case here is meant to come near it.
constexpr auto kHangLimit = std::chrono::milliseconds(60s);
// The unlock key that goes into the bootstrap URL's query; the first test checks that it reaches
// the server in the first request line.
constexpr const char* kKey = "k3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk";

// The HTTP client module as the backend check loads it, once for the program.
const PageFetcher& fetcher() {
  // Built on first use and kept for the whole program. A load failure throws, so a test that calls
  // fetcher() fails with the module's error text instead of running without a client.
  static const PageFetcher loaded = [] {
    auto module = PageFetcher::load(QUINTARK_PAGE_FETCH_MODULE);
    if (!module) throw std::runtime_error(module.error());
    return *module;
  }();
  return loaded;
}

// A listening TCP socket on 127.0.0.1 with a port of its own.
UniqueFd listenOnLoopback() {
  // Port 0 in the zeroed address lets the kernel choose a free port, which portOf reads back. A
  // failure at any step returns an empty UniqueFd, which ScriptedServer::ready then reports.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 16) != 0)
    return UniqueFd();
  return socket;
}

// Reads back the port the kernel bound, converted to host byte order.
unsigned portOf(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Whether a connection waits on a listening socket that nobody accepts from.
bool connectionPending(int listener) {
  // A zero timeout makes poll only look. On a listening socket, readable means a connection is
  // waiting in the accept queue.
  pollfd entry{listener, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// What the server does for one connection once it has read the request.
struct Reply {
  // The raw bytes sent after the request, with nothing added, so that a row can send malformed,
  // cut-short or empty answers.
  std::string bytes;
  // After sending: close the connection, keep it open until the client goes,
  // or reset it.
  enum class Then { close, hold, reset } then = Then::close;
};

// Serves one scripted reply per connection, in order, then stops listening,
// so a probe that asks more than the script foresaw is refused at once.
class ScriptedServer {
 public:
  // The pipe is the stop signal: the destructor writes one byte to it, which wakes any
  // waitReadable in the server thread. port_ reads listener_ during construction, and the member
  // order builds listener_ first.
  ScriptedServer() : listener_(listenOnLoopback()), port_(portOf(listener_.get())) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      wakeRead_.reset(ends[0]);
      wakeWrite_.reset(ends[1]);
    }
  }
  // Wakes the server thread and joins it, so a test that ends early, for example on a failed
  // ASSERT, does not leave that thread blocked in poll.
  ~ScriptedServer() {
    if (wakeWrite_) [[maybe_unused]] auto written = ::write(wakeWrite_.get(), "x", 1);
    if (thread_.joinable()) thread_.join();
  }

  // False if either the listening socket or the stop pipe could not be made; every test checks
  // this before serving.
  bool ready() const { return listener_.valid() && wakeRead_.valid(); }
  unsigned port() const { return port_; }
  // Ends with "/"; the location tests strip that last character to get the bare origin.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
  // The session's origin paired with its bootstrap URL, which is the origin with the unlock key in
  // the query.
  SessionAddress session() const {
    return SessionAddress(*Url::parse(origin()), *Url::parse(origin() + "?unlock=" + kKey));
  }

  // Starts the one server thread. Calling serve again while the first thread is still joinable
  // would assign over a joinable std::thread, which calls std::terminate.
  void serve(std::vector<Reply> script) {
    thread_ = std::thread([this, script = std::move(script)] {
      // Each reply takes one new connection: accept it, read the request head, record it, send the
      // bytes, then finish as reply.then says. Request bodies are never read.
      for (const Reply& reply : script) {
        if (!waitReadable(listener_.get())) return;
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) return;
        std::string request;
        // Reads until the blank line that ends the head. A peer that closes first leaves a partial
        // request, which is still recorded so the tests can count it.
        while (request.find("\r\n\r\n") == std::string::npos) {
          char buffer[4096];
          if (!waitReadable(connection.get())) return;
          const ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
          if (count <= 0) break;
          request.append(buffer, static_cast<std::size_t>(count));
        }
        {
          const std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        // send may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of a SIGPIPE.
        for (std::string_view rest = reply.bytes; !rest.empty();) {
          const ssize_t sent = ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
          if (sent <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(sent));
        }
        if (reply.then == Reply::Then::hold) {
          // Until the client gives up and closes its end.
          char buffer[256];
          // Drains whatever the client sends, and stops on its close, an error, or the stop
          // signal.
          while (waitReadable(connection.get()) && ::recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
          }
        }
        // The zero linger takes effect when connection's destructor closes the socket at the end
        // of this iteration.
        if (reply.then == Reply::Then::reset) {
          // Closed with a linger time of zero: the client gets a reset, not an end.
          const linger abort{1, 0};
          ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
      }
      listener_.reset();
    });
  }

  // Returns a copy under the mutex because the server thread appends to the list. Each request is
  // recorded before its reply is sent, so once the probe has its answer the count includes that
  // request.
  std::vector<std::string> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Readable, or false once the server is told to stop.
  bool waitReadable(int fd) const {
    // Watches fd and the stop pipe together with no timeout. A readable pipe returns false even if
    // fd is ready too, so shutdown is never held up, and EINTR restarts the wait.
    pollfd entries[2] = {{fd, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    while (true) {
      const int ready = ::poll(entries, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && entries[1].revents == 0;
    }
  }

  UniqueFd listener_;
  // Set once at construction, so it keeps its value after the listener is closed.
  unsigned port_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A complete HTTP/1.1 response whose Content-Length is computed from body. Each line in fields
// must end in CRLF.
std::string response(const std::string& statusLine, const std::string& fields, const std::string& body) {
  return "HTTP/1.1 " + statusLine + "\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Holds the name the probe looks for, inside valid UTF-8 that includes non-ASCII text, so it
// passes the probe's encoding and name checks.
const std::string kPage = "<!doctype html><title>Quintark</title><p>Приложения</p>";

std::string redirect(const std::string& location, const std::string& fields = {}) {
  return response("302 Found", "Location: " + location + "\r\n" + fields, "");
}

std::string page(const std::string& body = kPage) {
  return response("200 OK", "Content-Type: text/html; charset=utf-8\r\n", body);
}

// The unlock answer: a session cookie with attributes, of which only its name=value may come back.
const std::string kUnlock = "Set-Cookie: quintark_session=t0k3n; Path=/; HttpOnly; SameSite=Strict\r\n";

std::string requestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// The pairs of a request's one Cookie field, whatever their order (a server
// must not rely on it); "two fields" when there are two.
std::set<std::string> cookiesSent(const std::string& request) {
  // Matches only the exact "\r\nCookie: " spelling, so the request line can never match. The value
  // is split on "; " into a set, so order does not matter and duplicates collapse.
  constexpr std::string_view kField = "\r\nCookie: ";
  const auto start = request.find(kField);
  if (start == std::string::npos) return {};
  if (request.find(kField, start + 1) != std::string::npos) return {"two fields"};
  std::set<std::string> pairs;
  std::string_view value(request);
  value = value.substr(start + kField.size());
  value = value.substr(0, value.find("\r\n"));
  // Each pass takes one pair up to "; ", and once none is left the remainder is the last pair. For
  // example, "a=1; b=2" gives {a=1, b=2}.
  while (true) {
    const auto end = value.find("; ");
    pairs.emplace(value.substr(0, end));
    if (end == std::string_view::npos) return pairs;
    value.remove_prefix(end + 2);
  }
}

// The first request goes to the bootstrap URL with no cookies, and the redirect sets the session
// cookie. The second request, to "/", must carry exactly that cookie's name=value, and its Host
// must name the port.
TEST(PageProbe, CarriesTheUnlockCookieAcrossTheRedirect) {
  ScriptedServer server;
  ASSERT_TRUE(server.ready());
  server.serve({{redirect("/", kUnlock)}, {page()}});

  EXPECT_TRUE(checkTrustedPage(fetcher(), server.session(), kHangLimit));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  EXPECT_EQ(requestLine(requests[0]), std::string("GET /?unlock=") + kKey + " HTTP/1.1");
  EXPECT_NE(requests[0].find(host), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\r\nConnection: close\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("Cookie:"), std::string::npos) << requests[0];
  EXPECT_EQ(requestLine(requests[1]), "GET / HTTP/1.1");
  EXPECT_NE(requests[1].find(host), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find("\r\nCookie: quintark_session=t0k3n\r\n"), std::string::npos) << requests[1];
}

// The first redirect sets a and b, and both go out on the second request. The second redirect
// replaces a and removes b with Max-Age=0, so only a=3 reaches the page request.
TEST(PageProbe, EveryCookieSetOnTheWayIsSentOnward) {
  ScriptedServer server;
  ASSERT_TRUE(server.ready());
  server.serve({{redirect("/step", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n")},
                {redirect("/", "Set-Cookie: a=3\r\nSet-Cookie: b=; Max-Age=0\r\n")},
                {page()}});
  EXPECT_TRUE(checkTrustedPage(fetcher(), server.session(), kHangLimit));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(cookiesSent(requests[1]), (std::set<std::string>{"a=1", "b=2"})) << requests[1];
  EXPECT_EQ(cookiesSent(requests[2]), (std::set<std::string>{"a=3"})) << requests[2];
}

// location is the Location value sent, secondRequest is the request target the probe must use
// next, and passes says whether the probe then accepts the page.
struct LocationCase {
  const char* name;
  std::string location;  // "{origin}" stands for the server's origin without its final "/"
  std::string secondRequest;
  bool passes;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.location; }

class PageProbeLocation : public ::testing::TestWithParam<LocationCase> {};

// {origin} becomes the origin without its last "/" (8 is the length of "{origin}"), so
// AbsoluteWithoutPath sends a bare origin. Every row's redirect is followed, so the server always
// sees two requests. The rows that fail are those whose resolved target is anything but a bare
// "/", "/?" included.
TEST_P(PageProbeLocation, IsResolvedAgainstTheBootstrapUrl) {
  ScriptedServer server;
  ASSERT_TRUE(server.ready());
  std::string location = GetParam().location;
  if (const auto at = location.find("{origin}"); at != std::string::npos)
    location.replace(at, 8, server.origin().substr(0, server.origin().size() - 1));
  server.serve({{redirect(location, kUnlock)}, {page()}});

  const auto result = checkTrustedPage(fetcher(), server.session(), kHangLimit);
  if (GetParam().passes) {
    EXPECT_TRUE(result);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PageProbeFailure::notTrustedDocument);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requestLine(requests[1]), "GET " + GetParam().secondRequest + " HTTP/1.1");
}

// A fragment is dropped from the request, and dot segments are removed. "welcome" resolves against
// the bootstrap path "/" to give /welcome.
INSTANTIATE_TEST_SUITE_P(
    SameOrigin, PageProbeLocation,
    ::testing::Values(LocationCase{"Root", "/", "/", true},
                      LocationCase{"Absolute", "{origin}/", "/", true},
                      LocationCase{"AbsoluteWithoutPath", "{origin}", "/", true},
                      LocationCase{"DotSegments", "/start/../", "/", true},
                      LocationCase{"RootWithAFragment", "/#settings", "/", true},
                      LocationCase{"RelativePath", "welcome", "/welcome", false},
                      LocationCase{"EmptyQuery", "/?", "/?", false},
                      LocationCase{"QueryOnly", "?tab=apps", "/?tab=apps", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A redirect whose target the session does not own ends the probe before any
// request: nothing leaves the loopback origin.
TEST(PageProbe, RefusesARedirectOutOfTheSessionWithoutFollowingIt) {
  // A second listener that nothing accepts from: a connection pending on it would show that the
  // probe tried the other port.
  const UniqueFd elsewhere = listenOnLoopback();
  ASSERT_TRUE(elsewhere.valid());
  const std::string otherPort = std::to_string(portOf(elsewhere.get()));
  // Each target differs from the session in one way (port, host name, scheme, user info, address
  // family or default port), or is not a valid reference. {port} is replaced with the server's own
  // port, so only that one part differs. Every target must fail as redirectNotOwned after the
  // first request alone.
  for (const std::string& target : {"http://127.0.0.1:" + otherPort + "/", "//127.0.0.1:" + otherPort + "/",
                                    std::string("http://localhost:{port}/"), std::string("https://127.0.0.1:{port}/"),
                                    std::string("http://user@127.0.0.1:{port}/"), std::string("http://[::1]:{port}/"),
                                    std::string("http://127.0.0.1/"), std::string("ftp://127.0.0.1:{port}/"),
                                    std::string("/a path with spaces")}) {
    ScriptedServer server;
    ASSERT_TRUE(server.ready());
    std::string location = target;
    if (const auto at = location.find("{port}"); at != std::string::npos)
      location.replace(at, 6, std::to_string(server.port()));
    server.serve({{redirect(location, kUnlock)}, {page()}});

    const auto result = checkTrustedPage(fetcher(), server.session(), kHangLimit);
    ASSERT_FALSE(result) << location;
    EXPECT_EQ(result.error(), PageProbeFailure::redirectNotOwned) << location;
    EXPECT_EQ(server.requests().size(), 1u) << location;
    EXPECT_FALSE(connectionPending(elsewhere.get())) << location;
  }
}

// The unlock key goes nowhere but to the origin, whatever proxy the
// environment names.
TEST(PageProbe, UsesNoProxyFromTheEnvironment) {
  // A second scripted server plays the proxy; it would record requests if the probe went through
  // it.
  ScriptedServer proxy;
  ScriptedServer server;
  ASSERT_TRUE(proxy.ready() && server.ready());
  proxy.serve({{redirect("/", kUnlock)}, {page()}});
  server.serve({{redirect("/", kUnlock)}, {page()}});
  const std::vector<const char*> variables{"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  // Both spellings are set so that whichever one a client reads names the proxy, and no_proxy is
  // cleared so that nothing exempts the loopback address.
  for (const char* name : variables) ::setenv(name, proxy.origin().c_str(), 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);

  const auto result = checkTrustedPage(fetcher(), server.session(), kHangLimit);
  // Cleared right after the probe, so later tests in the same process run with no proxy set.
  for (const char* name : variables) ::unsetenv(name);
  EXPECT_TRUE(result);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(proxy.requests().empty());
}

// Builds redirects redirects in all: redirects minus 1 hops to /hopN, then one to "/", then the
// page. For 16 that is 17 replies and 17 requests.
std::vector<Reply> redirectChain(int redirects) {
  std::vector<Reply> script;
  for (int i = 1; i < redirects; ++i) script.push_back({redirect("/hop" + std::to_string(i), kUnlock)});
  script.push_back({redirect("/", kUnlock)});
  script.push_back({page()});
  return script;
}

// The counts of 17 match kPageProbeMaxRedirects being 16, as the test name says. With one more
// redirect the probe still makes 17 requests before it fails.
TEST(PageProbe, FollowsSixteenRedirectsButNoMore) {
  {
    ScriptedServer server;
    ASSERT_TRUE(server.ready());
    server.serve(redirectChain(kPageProbeMaxRedirects));
    EXPECT_TRUE(checkTrustedPage(fetcher(), server.session(), kHangLimit));
    EXPECT_EQ(server.requests().size(), 17u);
  }
  {
    ScriptedServer server;
    ASSERT_TRUE(server.ready());
    server.serve(redirectChain(kPageProbeMaxRedirects + 1));
    const auto result = checkTrustedPage(fetcher(), server.session(), kHangLimit);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PageProbeFailure::tooManyRedirects);
    // The seventeenth redirect is not followed.
    EXPECT_EQ(server.requests().size(), 17u);
  }
}

struct AnswerCase {
  const char* name;
  std::vector<Reply> script;
  std::optional<PageProbeFailure> failure;  // none: the probe passes
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class PageProbeAnswer : public ::testing::TestWithParam<AnswerCase> {};

// Each row gets a fresh server. A script shorter than what the probe asks for leaves later
// connections refused, because the listener closes.
TEST_P(PageProbeAnswer, DecidesTheVerdict) {
  ScriptedServer server;
  ASSERT_TRUE(server.ready());
  server.serve(GetParam().script);
  const auto result = checkTrustedPage(fetcher(), server.session(), kHangLimit);
  if (!GetParam().failure) {
    EXPECT_TRUE(result);
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), *GetParam().failure) << static_cast<int>(result.error());
}

// A head of exactly `size` bytes: `start` (status line and fields), a padding
// field and the blank line.
std::string headOfSize(std::size_t size, const std::string& start) {
  const std::string field = "X-Pad: ";
  const std::string end = "\r\n\r\n";
  // size must cover start, the seven-byte field name and the four-byte end, or the padding length
  // wraps.
  return start + field + std::string(size - start.size() - field.size() - end.size(), 'p') + end;
}

// Interim heads, if any, come first. Only the final head is padded to size, with the page's exact
// length declared, so size counts that head alone.
std::string pageWithHeadOf(std::size_t size, const std::string& interim = {}) {
  return interim + headOfSize(size, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPage.size()) + "\r\n") +
         kPage;
}

// The page, chunked, with trailer fields of `trailerSize` bytes in all (in
// lines of at most 1 KiB).
std::string chunkedPageWithTrailersOf(std::size_t headSize, std::size_t trailerSize) {
  // Chunk sizes are hex, so the page length is written with std::hex.
  std::ostringstream chunkSize;
  chunkSize << std::hex << kPage.size();
  std::string trailers;
  // Lines are added until trailerSize is reached, each at most 1024 bytes with its CRLF. For
  // example, 1500 gives a 1024-byte line and then a 476-byte one, exactly 1500 in all.
  while (trailers.size() < trailerSize) {
    const std::string name = "X-Trailer-" + std::to_string(trailers.size()) + ": ";
    const std::size_t line = std::min<std::size_t>(1024, trailerSize - trailers.size());
    trailers += name + std::string(line - name.size() - 2, 't') + "\r\n";
  }
  // The final CRLF ends the trailer section and is not counted in trailerSize.
  return headOfSize(headSize, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n") + chunkSize.str() + "\r\n" +
         kPage + "\r\n0\r\n" + trailers + "\r\n";
}

// The page padded to `size` bytes.
std::string pageOfSize(std::size_t size) { return kPage + std::string(size - kPage.size(), ' '); }

// 0x10 is 16 and 0x16 is 22, the byte lengths of the two pieces; the second piece also carries a
// chunk extension.
const std::string kChunkedPage =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    "10\r\n<!doctype html><\r\n"
    "16;part=2\r\ntitle>Quintark</title>\r\n"
    "0\r\n\r\n";

// A page served at the bootstrap URL itself fails as notTrustedDocument, so the page has to be
// reached through a redirect to "/". A 300 with a Location and a 302 without one are both notOk.
// Two Location fields are badResponse. A connection closed with nothing sent is badResponse, while
// a reset is connectionFailed.
INSTANTIATE_TEST_SUITE_P(
    Table, PageProbeAnswer,
    ::testing::Values(
        AnswerCase{"ChunkedPage", {{redirect("/", kUnlock)}, {kChunkedPage}}, std::nullopt},
        AnswerCase{"PageUntilClose", {{redirect("/", kUnlock)}, {"HTTP/1.0 200 OK\r\n\r\n" + kPage}}, std::nullopt},
        AnswerCase{"InterimBeforeThePage",
                   {{redirect("/", kUnlock)}, {"HTTP/1.1 100 Continue\r\n\r\n" + page()}}, std::nullopt},
        AnswerCase{"SeeOtherAndTemporaryAndPermanent",
                   {{response("301 Moved Permanently", "Location: /a\r\n", "")},
                    {response("303 See Other", "Location: /b\r\n", "")},
                    {response("307 Temporary Redirect", "Location: /c\r\n", "")},
                    {response("308 Permanent Redirect", "Location: /\r\n", "")},
                    {page()}},
                   std::nullopt},
        AnswerCase{"PageAtTheBootstrapUrl", {{page()}}, PageProbeFailure::notTrustedDocument},
        AnswerCase{"BodyNotUtf8", {{redirect("/")}, {page("Quintark \xff\xfe")}}, PageProbeFailure::notUtf8},
        AnswerCase{"BodyWithoutTheProductName", {{redirect("/")}, {page("<title>Engine</title>")}},
                   PageProbeFailure::noProductName},
        AnswerCase{"NotFound", {{redirect("/")}, {response("404 Not Found", "", kPage)}}, PageProbeFailure::notOk},
        AnswerCase{"Forbidden", {{response("403 Forbidden", "", "Quintark")}}, PageProbeFailure::notOk},
        AnswerCase{"RedirectWithoutLocation", {{response("302 Found", "", kPage)}}, PageProbeFailure::notOk},
        AnswerCase{"MultipleChoicesIsNoRedirect", {{response("300 Multiple Choices", "Location: /\r\n", kPage)}},
                   PageProbeFailure::notOk},
        AnswerCase{"TwoLocations", {{redirect("/", "Location: /other\r\n")}}, PageProbeFailure::badResponse},
        AnswerCase{"ClosedMidBody",
                   {{redirect("/")}, {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kPage}},
                   PageProbeFailure::badResponse},
        AnswerCase{"ClosedMidChunk",
                   {{redirect("/")}, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n" + kPage}},
                   PageProbeFailure::badResponse},
        AnswerCase{"ClosedWithoutAnswer", {{""}}, PageProbeFailure::badResponse},
        AnswerCase{"NotHttp", {{"SSH-2.0-OpenSSH_9.2\r\n"}}, PageProbeFailure::badResponse},
        AnswerCase{"ResetByThePeer", {{"", Reply::Then::reset}}, PageProbeFailure::connectionFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// What one response may make the probe hold: its header sections together
// (interim heads and trailers too), and its body, with or without a length.
INSTANTIATE_TEST_SUITE_P(
    Limits, PageProbeAnswer,
    ::testing::Values(
        AnswerCase{"HeadAtTheLimit", {{redirect("/")}, {pageWithHeadOf(kPageProbeMaxHeaderBytes)}}, std::nullopt},
        AnswerCase{"HeadBeyondTheLimit", {{redirect("/")}, {pageWithHeadOf(kPageProbeMaxHeaderBytes + 1)}},
                   PageProbeFailure::badResponse},
        AnswerCase{"InterimHeadsCount",
                   {{redirect("/")},
                    {pageWithHeadOf(kPageProbeMaxHeaderBytes / 2,
                                    headOfSize(kPageProbeMaxHeaderBytes / 2 + 1, "HTTP/1.1 103 Early Hints\r\n"))}},
                   PageProbeFailure::badResponse},
        AnswerCase{"TrailersWithinTheLimit",
                   {{redirect("/")},
                    {chunkedPageWithTrailersOf(kPageProbeMaxHeaderBytes / 2, kPageProbeMaxHeaderBytes / 2 - 64)}},
                   std::nullopt},
        AnswerCase{"TrailersCount",
                   {{redirect("/")},
                    {chunkedPageWithTrailersOf(kPageProbeMaxHeaderBytes / 2, kPageProbeMaxHeaderBytes / 2 + 64)}},
                   PageProbeFailure::badResponse},
        // Refused on its length, before any of the body: the peer that holds
        // the connection open is not waited for.
        AnswerCase{"LengthBeyondTheBodyLimit",
                   {{redirect("/")},
                    {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPageProbeMaxBodyBytes + 1) + "\r\n\r\n",
                     Reply::Then::hold}},
                   PageProbeFailure::badResponse}),
    [](const auto& info) { return std::string(info.param.name); });

// Bodies of the limit's size are built here, not with the tables, which every
// test process builds.
TEST(PageProbe, HoldsABodyUpToTheLimit) {
  // Each body is the page padded with spaces to the limit. The first declares its length, and the
  // other two run until close, the last one byte past the limit.
  for (const auto& [bytes, failure] : std::vector<std::pair<std::string, std::optional<PageProbeFailure>>>{
           {page(pageOfSize(kPageProbeMaxBodyBytes)), std::nullopt},
           {"HTTP/1.0 200 OK\r\n\r\n" + pageOfSize(kPageProbeMaxBodyBytes), std::nullopt},
           {"HTTP/1.0 200 OK\r\n\r\n" + pageOfSize(kPageProbeMaxBodyBytes + 1), PageProbeFailure::badResponse}}) {
    // Names the row by its status line and total size, since the bytes are too large to print.
    SCOPED_TRACE(bytes.substr(0, bytes.find("\r\n")) + ", " + std::to_string(bytes.size()) + " bytes");
    ScriptedServer server;
    ASSERT_TRUE(server.ready());
    server.serve({{redirect("/")}, {bytes}});
    const auto result = checkTrustedPage(fetcher(), server.session(), kHangLimit);
    if (!failure) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *failure);
  }
}

// The server reads the request and then sends nothing while it holds the connection. With a 200 ms
// limit the probe must report timedOut after that single request.
TEST(PageProbe, GivesUpOnAPeerThatNeverAnswers) {
  ScriptedServer server;
  ASSERT_TRUE(server.ready());
  server.serve({{"", Reply::Then::hold}});
  const auto result = checkTrustedPage(fetcher(), server.session(), 200ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PageProbeFailure::timedOut);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The head promises 1000 bytes and fewer arrive while the connection stays open, so the time runs
// out while the probe waits mid-body.
TEST(PageProbe, GivesUpOnAPeerThatStopsMidBody) {
  ScriptedServer server;
  ASSERT_TRUE(server.ready());
  server.serve({{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kPage, Reply::Then::hold}});
  const auto result = checkTrustedPage(fetcher(), server.session(), 200ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PageProbeFailure::timedOut);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(PageProbe, NothingListeningIsUnreachable) {
  // Bound but not listening: the port is ours and refuses connections.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Keeping this socket bound for the whole test keeps the port ours while it refuses connections.
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(portOf(socket.get())) + "/";
  const SessionAddress session(*Url::parse(origin), *Url::parse(origin + "?unlock=" + kKey));
  const auto result = checkTrustedPage(fetcher(), session, kHangLimit);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PageProbeFailure::unreachable);
  // probeTrustedPage also reports failure for the same unreachable session.
  EXPECT_FALSE(probeTrustedPage(fetcher(), session, kHangLimit));
}

}  // namespace
}  // namespace quintark
