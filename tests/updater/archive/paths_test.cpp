// The lexical rules every archive name is judged by.
#include <gtest/gtest.h>

#include "updater/archive/paths.h"

namespace {

using updater::archive::parentPath;
using updater::archive::relativePath;

// Each expected parent drops only the last element: a bare name like "x" has "." as its parent,
// and a name directly under the root keeps "/".
TEST(ArchivePaths, Parent) {
  EXPECT_EQ(parentPath("Quintark.app/Contents/Frameworks/A"), "Quintark.app/Contents/Frameworks");
  EXPECT_EQ(parentPath("Quintark.app/x"), "Quintark.app");
  EXPECT_EQ(parentPath("x"), ".");
  EXPECT_EQ(parentPath("/x"), "/");
}

TEST(ArchivePaths, Relative) {
  const struct {
    const char* base;
    const char* target;
    // No value means no relative path can be formed, either because one side is absolute and the
    // other is not, or because the base starts with "..".
    std::optional<std::string> relative;
  } cases[] = {
      {"/j/online/Quintark.app", "/j/online/Quintark.app", "."},
      {"/j/online/Quintark.app", "/j/online/Quintark.app/Contents/x", "Contents/x"},
      {"/j/online/Quintark.app", "/j/online", ".."},
      {"/j/online/Quintark.app", "/j/online/Quintark.apple", "../Quintark.apple"},
      {"/j/online/Quintark.app", "/elsewhere/x", "../../../elsewhere/x"},
      {"/j/online/Quintark.app/", "/j/online/Quintark.app/./a", "a"},
      {"/a", "/", ".."},
      {"/", "/a", "a"},
      {"a/b", "a/c", "../c"},
      {"relative", "/absolute", std::nullopt},
      {"../a", "b", std::nullopt},
  };
  // A shared prefix counts only at an element boundary, so "Quintark.apple" is a sibling of
  // "Quintark.app"; the streamed base and target name the failing case.
  for (const auto& c : cases) EXPECT_EQ(relativePath(c.base, c.target), c.relative) << c.base << " -> " << c.target;
}

}  // namespace
