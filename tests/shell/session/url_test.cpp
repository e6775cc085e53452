#include "shell/session/url.h"

#include <gtest/gtest.h>

namespace quintark {
namespace {

struct ComponentCase {
  const char* text;
  const char* scheme;
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::optional<std::string> userInfo;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Test names show the URL rather than the bytes of the case.
void PrintTo(const ComponentCase& c, std::ostream* os) { *os << c.text; }

class UrlComponents : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(UrlComponents, AreTakenAsWritten) {
  const ComponentCase& c = GetParam();
  std::optional<Url> url = Url::parse(c.text);
  ASSERT_TRUE(url) << c.text;
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->portText(), c.port);
  EXPECT_EQ(url->userInfo(), c.userInfo);
  EXPECT_EQ(url->path(), c.path);
  EXPECT_EQ(url->query(), c.query);
  EXPECT_EQ(url->fragment(), c.fragment);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlComponents,
    ::testing::Values(
        ComponentCase{"http://127.0.0.1:54321/", "http", "127.0.0.1", "54321", {}, "/", {}, {}},
        // No slash after the authority: the path is empty, not "/".
        ComponentCase{"http://127.0.0.1:54321", "http", "127.0.0.1", "54321", {}, "", {}, {}},
        ComponentCase{"HTTP://127.0.0.1:1/a/../b?x=1#f", "HTTP", "127.0.0.1", "1", {}, "/a/../b", "x=1", "f"},
        ComponentCase{"http://u:p@127.0.0.1:8/", "http", "127.0.0.1", "8", "u:p", "/", {}, {}},
        ComponentCase{"http://@127.0.0.1:8/", "http", "127.0.0.1", "8", "", "/", {}, {}},
        ComponentCase{"http://127.0.0.1/", "http", "127.0.0.1", {}, {}, "/", {}, {}},
        ComponentCase{"http://127.0.0.1:/", "http", "127.0.0.1", {}, {}, "/", {}, {}},
        // Numeric hosts are not rewritten to dotted form.
        ComponentCase{"http://2130706433:8/", "http", "2130706433", "8", {}, "/", {}, {}},
        ComponentCase{"http://[::1]:8/x", "http", "[::1]", "8", {}, "/x", {}, {}},
        ComponentCase{"http://127.0.0.1:8/?", "http", "127.0.0.1", "8", {}, "/", "", {}},
        ComponentCase{"blob:http://127.0.0.1:8/abc", "blob", {}, {}, {}, "http://127.0.0.1:8/abc", {}, {}},
        ComponentCase{"mailto:a@b.c", "mailto", {}, {}, {}, "a@b.c", {}, {}},
        // Characters web engines leave unescaped after the authority.
        ComponentCase{"http://h:1/a|b?q=x^y{z}`#f#g", "http", "h", "1", {}, "/a|b", "q=x^y{z}`", "f#g"},
        ComponentCase{"http://h:1/%zz/100%/[x]?a[]=%&b=\\#%z\\[", "http", "h", "1", {}, "/%zz/100%/[x]",
                      "a[]=%&b=\\", "%z\\["},
        ComponentCase{"http://h:1?%", "http", "h", "1", {}, "", "%", {}}));

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* text : {"", "/relative/path", "relative", "http://127.0.0.1:8/a b", "http://a\"b/",
                           "http://127.0.0.1|:8/", "http://a{b}:8/", "http://127.0.0.1:8/a<b",
                           "http://127.0.0.1:8/\r", "http://127.0.0.1:8%zz/", "http://h%/", "http://h:8\\/",
                           "http://[::1/", "http://127.0.0.1:8/a\\b", "http://127.0.0.1:8/?a\"b",
                           "http://127.0.0.1:8/#a b", "http://127.0.0.1:8/\xff"}) {
    EXPECT_FALSE(Url::parse(text)) << text;
  }
  EXPECT_FALSE(Url::parse(std::string_view("http://127.0.0.1:8/\0x", 22)));
}

TEST(Url, PortNumberIsReadWithLeadingZerosAndBounded) {
  EXPECT_EQ(Url::parse("http://h:054321/")->port(), 54321u);
  EXPECT_EQ(Url::parse("http://h:65535/")->port(), 65535u);
  EXPECT_FALSE(Url::parse("http://h:65536/")->port());
  EXPECT_FALSE(Url::parse("http://h/")->port());
}

}  // namespace
}  // namespace quintark

namespace quintark {
namespace {

struct ResolveCase {
  const char* base;
  const char* reference;
  std::optional<std::string> resolved;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.base << " + " << c.reference; }

class UrlResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(UrlResolve, FollowsTheReferenceRules) {
  const ResolveCase& c = GetParam();
  const std::optional<Url> base = Url::parse(c.base);
  ASSERT_TRUE(base);
  const std::optional<Url> resolved = base->resolve(c.reference);
  if (!c.resolved) {
    EXPECT_FALSE(resolved) << resolved->text();
    return;
  }
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->text(), *c.resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlResolve,
    ::testing::Values(
        ResolveCase{"http://127.0.0.1:8/?unlock=k", "/", "http://127.0.0.1:8/"},
        ResolveCase{"http://127.0.0.1:8/a/b?x", "c", "http://127.0.0.1:8/a/c"},
        ResolveCase{"http://127.0.0.1:8/a/b?x", "../", "http://127.0.0.1:8/"},
        ResolveCase{"http://127.0.0.1:8/a/b?x", "/start/../", "http://127.0.0.1:8/"},
        ResolveCase{"http://127.0.0.1:8/a/b?x", "?y", "http://127.0.0.1:8/a/b?y"},
        ResolveCase{"http://127.0.0.1:8/a/b?x", "", "http://127.0.0.1:8/a/b?x"},
        ResolveCase{"http://127.0.0.1:8/a/b?x", "#f", "http://127.0.0.1:8/a/b?x#f"},
        // Another authority or scheme is taken as given.
        ResolveCase{"http://127.0.0.1:8/a", "//localhost:8/", "http://localhost:8/"},
        ResolveCase{"http://127.0.0.1:8/a", "https://127.0.0.1:8/", "https://127.0.0.1:8/"},
        ResolveCase{"http://127.0.0.1:8/a", "http://127.0.0.1:9/b?c", "http://127.0.0.1:9/b?c"},
        // Not a URI reference.
        ResolveCase{"http://127.0.0.1:8/a", "/a b", std::nullopt},
        ResolveCase{"http://127.0.0.1:8/a", "http://h:1/\x7f", std::nullopt},
        ResolveCase{"http://127.0.0.1:8/a", "/\xc3\xa9", std::nullopt},
        ResolveCase{"http://127.0.0.1:8/a", "http://[::1/", std::nullopt}));

TEST(UrlResolve, RefusesANulInTheReference) {
  const std::optional<Url> base = Url::parse("http://127.0.0.1:8/");
  ASSERT_TRUE(base);
  EXPECT_FALSE(base->resolve(std::string_view("/a\0b", 4)));
}

}  // namespace
}  // namespace quintark
