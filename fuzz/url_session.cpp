// URL components and the session's rules: what the shell owns must be what a
// browser would send to the engine, and nothing else.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/browser_url.h"
#include "fuzz/support/origin_model.h"
#include "shell/session/session_address.h"
#include "shell/session/url.h"

namespace {

using quintark::fuzz::modelOriginLine;

using quintark::SessionAddress;
using quintark::Url;

constexpr unsigned kPort = 54321;

// The calls into the decoders under test.
std::optional<Url> parse(std::string_view text) { return Url::parse(text); }
const SessionAddress& session() {
  static const SessionAddress address(*Url::parse("http://127.0.0.1:54321/"),
                                      *Url::parse("http://127.0.0.1:54321/?unlock=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  return address;
}

// The components written back in order give the text again. The one loss
// allowed is a ":" after the host that names no port.
bool reassembles(const Url& url, std::string_view text) {
  std::string head = url.scheme() + ":";
  if (url.host()) {
    head += "//";
    if (url.userInfo()) head += *url.userInfo() + "@";
    head += *url.host();
    if (url.portText()) head += ":" + *url.portText();
  }
  std::string tail = url.path();
  if (url.query()) tail += "?" + *url.query();
  if (url.fragment()) tail += "#" + *url.fragment();
  if (head + tail == text) return true;
  return url.host() && !url.portText() && head + ":" + tail == text;
}

bool sentToEngine(std::string_view text) { return quintark::fuzz::sentTo(text, kPort); }

// The other direction: a URL written as the engine writes its own (the
// origin, then a path, query and fragment of the characters RFC 3986 allows
// there, percent signs only before two hex digits) is owned, whatever follows
// the origin.
bool writtenAsTheEngineWrites(std::string_view text) {
  constexpr std::string_view origin = "http://127.0.0.1:54321";
  if (!text.starts_with(origin)) return false;
  std::string_view rest = text.substr(origin.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return false;
  bool fragment = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c == '#') {
      if (fragment) return false;
      fragment = true;
      continue;
    }
    if (c == '%') {
      if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
        return false;
      }
      i += 2;
      continue;
    }
    if (!std::isalnum(c) && std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool modelPort(std::string digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return digits.size() <= 5 && std::stoul(digits) <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto url = parse(text);
  if (url) {
    FUZZ_CHECK(reassembles(*url, text), "the components reassemble to the text");
    FUZZ_CHECK(text.find('\0') == std::string_view::npos, "no URL holds a NUL");
    FUZZ_CHECK(url->port().has_value() == (url->portText() && modelPort(*url->portText())),
               "a port is a number up to 65535");
  }

  const bool owned = session().owns(text);
  if (owned) {
    FUZZ_CHECK(url && url->scheme() == "http" && url->host() == "127.0.0.1" && url->port() == kPort &&
                   !url->userInfo(),
               "owned: http, 127.0.0.1, the origin's port, no user information");
    FUZZ_CHECK(sentToEngine(text), "nothing owned that a browser would send elsewhere");
  }
  if (writtenAsTheEngineWrites(text)) FUZZ_CHECK(owned, "a URL of the engine's written as it writes them is owned");
  const bool trusted = session().trustedDocument(text);
  FUZZ_CHECK(trusted == (owned && url->path() == "/" && !url->query()), "trusted: owned root document, no query");

  const bool blob = session().ownsBlob(text);
  if (blob) {
    FUZZ_CHECK(url && url->scheme() == "blob" && session().owns(text.substr(5)), "an owned blob wraps an owned URL");
    FUZZ_CHECK(sentToEngine(text.substr(5)), "nothing owned inside a blob that a browser would send elsewhere");
  }

  const auto origin = SessionAddress::originFromLine(text);
  FUZZ_CHECK(origin.has_value() == modelOriginLine(text), "an origin line is exactly http://127.0.0.1:PORT/");
  if (origin) FUZZ_CHECK(origin->text() == text && origin->port() >= 1u, "the origin is the line itself");
  return 0;
}
