/*
 * Checks CookieJar against a table of cases. Each case feeds its Set-Cookie strings to a fresh jar
 * in order through receive, then compares header() with the expected Cookie value; nullopt means
 * the jar has nothing to send. The rows pin down several rules: attributes are dropped, first-set
 * order is kept, a later value replaces an earlier one in place, and blanks are trimmed. A zero or
 * negative Max-Age removes the name, and malformed strings leave the jar unchanged.
 */
#include "shell/diagnostics/cookie_jar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quintark {
namespace {

// One row: name labels the generated test and its printout, and header is nullopt where no Cookie
// field may be sent.
struct JarCase {
  const char* name;
  std::vector<std::string> setCookies;
  std::optional<std::string> header;
};

// Lets gtest print a failing row by its name instead of dumping its strings.
void PrintTo(const JarCase& c, std::ostream* os) { *os << c.name; }

class CookieJarCase : public ::testing::TestWithParam<JarCase> {};

TEST_P(CookieJarCase, SendsBackWhatItHolds) {
  CookieJar jar;
  for (const std::string& setCookie : GetParam().setCookies) jar.receive(setCookie);
  EXPECT_EQ(jar.header(), GetParam().header);
}

// MaxAgeZeroOfAnUnknownNameIsNotKept: "00" still counts as zero, so a cookie that arrives already
// expired never enters the jar. NamesAreCaseSensitive keeps "a" and "A" as two cookies.
INSTANTIATE_TEST_SUITE_P(
    Table, CookieJarCase,
    ::testing::Values(
        JarCase{"Empty", {}, std::nullopt},
        JarCase{"AttributesAreNotSent", {"quintark_session=t0k; Path=/; HttpOnly; SameSite=Strict"}, "quintark_session=t0k"},
        JarCase{"InTheOrderFirstSet", {"b=2", "a=1"}, "b=2; a=1"},
        JarCase{"LaterValueReplacesInPlace", {"a=1", "b=2", "a=3"}, "a=3; b=2"},
        JarCase{"BlanksAroundNameAndValueTrimmed", {" a = 1 ; Path=/"}, "a=1"},
        JarCase{"EmptyValueKept", {"a="}, "a="},
        JarCase{"ValueMayHoldEquals", {"a=x=y"}, "a=x=y"},
        JarCase{"MaxAgeZeroRemoves", {"a=1", "b=2", "a=gone; Max-Age=0"}, "b=2"},
        JarCase{"NegativeMaxAgeRemoves", {"a=1", "a=gone; max-age=-5"}, std::nullopt},
        JarCase{"MaxAgeZeroOfAnUnknownNameIsNotKept", {"a=1; Max-Age=00"}, std::nullopt},
        JarCase{"PositiveMaxAgeKeeps", {"a=1; Max-Age=60"}, "a=1"},
        JarCase{"MaxAgeNotANumberIgnored", {"a=1; Max-Age=soon"}, "a=1"},
        JarCase{"NoEqualsIgnored", {"a=1", "justname"}, "a=1"},
        JarCase{"NoNameIgnored", {"=1"}, std::nullopt},
        JarCase{"ControlByteIgnored", {"a=1\r\nX-Injected: 1"}, std::nullopt},
        JarCase{"NamesAreCaseSensitive", {"a=1", "A=2"}, "a=1; A=2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quintark
