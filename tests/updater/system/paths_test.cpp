/*
 * Checks the path helpers against the usual Unix meanings of base name, folder name, extension and
 * joining.
 */
#include <gtest/gtest.h>

#include "updater/system/paths.h"

namespace updater {
namespace {

TEST(PathElements, MatchTheUsualMeaning) {
  EXPECT_EQ(baseName("/a/update-x/plan.json"), "plan.json");
  EXPECT_EQ(baseName("/a/b/"), "b");
  EXPECT_EQ(baseName("/"), "/");
  EXPECT_EQ(dirName("/a/update-x/plan.json"), "/a/update-x");
  EXPECT_EQ(dirName("/plan.json"), "/");
  EXPECT_EQ(dirName("plan.json"), ".");
  EXPECT_EQ(extension("/Applications/Quintark.app"), ".app");
  // Only the last element counts, so a dot in a folder name gives no extension.
  EXPECT_EQ(extension("/a.b/c"), "");
  EXPECT_EQ(extension("/a/c.tar.gz"), ".gz");
  // Empty parts are dropped and ".." is resolved: "/a", "b" and "../c" give "/a/c".
  EXPECT_EQ(joinPath({"/a", "", "b/", "../c"}), "/a/c");
  EXPECT_EQ(joinPath({"", ""}), "");
}

}  // namespace
}  // namespace updater
