#include "shell/session/session_address.h"

#include <gtest/gtest.h>

namespace quintark {
namespace {

SessionAddress sessionOnPort54321() {
  return SessionAddress(*Url::parse("http://127.0.0.1:54321/"),
                        *Url::parse("http://127.0.0.1:54321/?unlock=" + std::string(43, 'k')));
}

TEST(OriginFromLine, AcceptsOnlyTheBareLoopbackOrigin) {
  struct Case {
    const char* line;
    bool origin;
  } cases[] = {
      {"http://127.0.0.1:54321/", true},
      {"http://127.0.0.1:1/", true},
      {"http://127.0.0.1:65535/", true},
      {"http://127.0.0.1:00080/", true},  // leading zeros read as the number
      {"http://127.0.0.1:054321/", false},  // six digits
      {"http://127.0.0.1:54321/?unlock=pebble", false},
      {"http://localhost:54321/", false},
      {"https://127.0.0.1:54321/", false},
      {"http://127.0.0.1:54321", false},
      {"http://127.0.0.1:54321/\r", false},
      {" http://127.0.0.1:54321/", false},
      {"http://127.0.0.1:54321/ ", false},
      {"http://127.0.0.1:54321/#f", false},
      {"http://127.0.0.1:70000/", false},
      {"http://127.0.0.1:65536/", false},
      {"http://127.0.0.1:0/", false},
      {"http://127.0.0.1:00000/", false},
      {"http://127.0.0.1:123456/", false},
      {"http://127.0.0.1:/", false},
      {"http://127.0.0.1:54321/\nhttp://127.0.0.1:54321/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::optional<Url> origin = SessionAddress::originFromLine(c.line);
    EXPECT_EQ(origin.has_value(), c.origin) << c.line;
    if (origin) {
      EXPECT_EQ(origin->text(), c.line);
    }
  }
}

TEST(SessionAddress, OwnsOnlyItsOwnOrigin) {
  SessionAddress session = sessionOnPort54321();
  struct Case {
    const char* url;
    bool owned;
  } cases[] = {
      {"http://127.0.0.1:54321/", true},
      {"http://127.0.0.1:54321/api/file", true},
      {"http://127.0.0.1:54321/a/../../b?x#y", true},  // path, query and fragment are not examined
      {"http://127.0.0.1:54321/api/export?name=a|b^c{d}", true},
      {"http://127.0.0.1:54321/#a#b", true},
      // What a browser sends as written after the authority.
      {"http://127.0.0.1:54321/api/%zz", true},
      {"http://127.0.0.1:54321/100%", true},
      {"http://127.0.0.1:54321/a%2", true},
      {"http://127.0.0.1:54321/a[1]/b", true},
      {"http://127.0.0.1:54321/?ids[]=1&ids[]=2", true},
      {"http://127.0.0.1:54321/?q=50%", true},
      {"http://127.0.0.1:54321/?path=C:\\x", true},
      {"http://127.0.0.1:54321/#a\\b", true},
      {"http://127.0.0.1:54321/#%", true},
      {"http://127.0.0.1:54321?x=[%zz]", true},
      // ... never in the authority, and never what a browser escapes itself.
      {"http://127.0.0.1:54321%zz/", false},
      {"http://127.0.0.1:5432%31/", false},
      {"http://127.0.0.1%2E:54321/", false},
      {"http://[127.0.0.1]:54321/", false},
      {"http://127.0.0.1:54321\\@evil/", false},
      {"http://a%zz@127.0.0.1:54321/", false},
      {"http://a[@127.0.0.1:54321/", false},
      {"http://127.0.0.1:54321/a b", false},
      {"http://127.0.0.1:54321/?a<b", false},
      {"http://127.0.0.1:54321/#\"", false},
      {"http://127.0.0.1:54321/\xc3\xa9", false},
      {"http://127.0.0.1|:54321/", false},
      {"http://127.0.0.1:054321/", true},
      {"http://127.0.0.1:54321", true},
      {"https://127.0.0.1:54321/", false},
      {"HTTP://127.0.0.1:54321/", false},
      {"http://localhost:54321/", false},
      {"http://127.1:54321/", false},
      {"http://2130706433:54321/", false},
      {"http://[::1]:54321/", false},
      {"http://127.0.0.1:54322/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:/", false},
      {"http://attacker@127.0.0.1:54321/", false},
      {"http://u:p@127.0.0.1:54321/", false},
      {"http://@127.0.0.1:54321/", false},
      {"blob:http://127.0.0.1:54321/x", false},
      {"about:blank", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(session.owns(c.url), c.owned) << c.url;
  EXPECT_FALSE(session.owns(std::nullopt));
}

TEST(SessionAddress, OwnsBlobOnlyAroundAnOwnedUrl) {
  SessionAddress session = sessionOnPort54321();
  struct Case {
    const char* url;
    bool owned;
  } cases[] = {
      {"blob:http://127.0.0.1:54321/0b7f6c0e-1b1e-4c1e-9a0f-3e9d2f1c2a11", true},
      {"blob:http://127.0.0.1:54322/0b7f6c0e", false},
      {"blob:https://127.0.0.1:54321/0b7f6c0e", false},
      {"blob:http://localhost:54321/0b7f6c0e", false},
      {"BLOB:http://127.0.0.1:54321/0b7f6c0e", false},
      {"blob:null/0b7f6c0e", false},
      {"http://127.0.0.1:54321/", false},
      {"blob:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(session.ownsBlob(c.url), c.owned) << c.url;
  EXPECT_FALSE(session.ownsBlob(std::nullopt));
}

TEST(SessionAddress, TrustsOnlyTheRootDocumentWithoutQuery) {
  SessionAddress session = sessionOnPort54321();
  struct Case {
    const char* url;
    bool trusted;
  } cases[] = {
      {"http://127.0.0.1:54321/", true},
      {"http://127.0.0.1:54321/#settings", true},
      {"http://127.0.0.1:54321/api/file", false},
      {"http://127.0.0.1:54321/?unlock=abc", false},
      {"http://127.0.0.1:54321/?", false},
      {"http://127.0.0.1:54321", false},  // the empty path is not "/"
      {"http://127.0.0.1:54321//", false},
      {"http://127.0.0.1:54322/", false},
      {"https://127.0.0.1:54321/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(session.trustedDocument(c.url), c.trusted) << c.url;
  EXPECT_FALSE(session.trustedDocument(std::nullopt));
  EXPECT_FALSE(session.trustedDocument(session.bootstrap().text()));
}

}  // namespace
}  // namespace quintark
