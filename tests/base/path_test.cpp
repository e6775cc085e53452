/*
 * Checks cleanPath against a table of input and expected output pairs, with one EXPECT per row.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <utility>

namespace base {
namespace {

TEST(CleanPath, FollowsLexicalRules) {
  // The rows fix the rules. Empty input becomes ".". Repeated slashes and "." parts drop. ".."
  // removes the part before it, is kept at the front of a relative path and is dropped at the
  // root. A trailing slash goes. "..." is an ordinary name.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"./a", "a"},
      {"./", "."},
      {"a/./", "a"},
      {"a/..", "."},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/../../b/..", ".."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/../a/./b/", "/a/b"},
      {"//a//", "/a"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/a/b/..", "/a"},
      {"Quintark.app/../x", "x"},
      {"Quintark.app//x", "Quintark.app/x"},
      {"Quintark.app/Contents/d/..", "Quintark.app/Contents"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
      {"/tmp/update-1/./ready.json", "/tmp/update-1/ready.json"},
      {"/tmp/x/../update-1/ready.json/", "/tmp/update-1/ready.json"},
  };
  // Streaming `in` names the failing row in the message.
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

}  // namespace
}  // namespace base
