#include <gtest/gtest.h>

#include "updater/release/version.h"

namespace updater {
namespace {

TEST(Version, ReadsThreeGroupsOfOneToFourDigits) {
  EXPECT_EQ(version("1.2.3"), (Version{1, 2, 3}));
  EXPECT_EQ(version("01.2.3"), (Version{1, 2, 3}));
  EXPECT_EQ(version("9999.0.0"), (Version{9999, 0, 0}));
  for (const char* bad : {"", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.", "10000.0.0", "1.2.a", "v1.2.3", " 1.2.3",
                          "1.2.3 ", "1.2.-3", "+1.2.3"}) {
    EXPECT_EQ(version(bad), std::nullopt) << bad;
  }
}

struct NewerCase {
  const char* next;
  const char* old;
  bool newer;
};

TEST(Version, NewerComparesNumbersInOrder) {
  const NewerCase cases[] = {
      {"1.2.10", "1.2.9", true},  {"1.2.9", "1.2.10", false}, {"1.3.0", "1.2.99", true},
      {"2.0.0", "1.9999.9999", true}, {"1.2.3", "1.2.3", false}, {"01.2.3", "1.2.3", false},
      {"1.2.4", "01.2.3", true},  {"1.2.4", "1.2", false},     {"1.2", "1.0.0", false},
      {"0.0.1", "0.0.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.next, c.old), c.newer) << c.next << " over " << c.old;
}

}  // namespace
}  // namespace updater
