/*
 * Table test of CleanPath and DirName over relative, absolute, empty and trailing-slash inputs,
 * plus JoinPath.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

// Unresolvable ".." is kept in relative paths but dropped at the root, as "a/../../b" and "/../a"
// show.
TEST(PathTest, CleanDirAndJoin) {
  struct {
    const char* in;
    const char* clean;
    const char* dir;
  } cases[] = {
      {"./data/photos.db", "data/photos.db", "data"},
      {"photos.db", "photos.db", "."},
      {"/photos.db", "/photos.db", "/"},
      {"/var//lib/./vantorio/../v/db", "/var/lib/v/db", "/var/lib/v"},
      {"../x/y", "../x/y", "../x"},
      {"a/../../b", "../b", ".."},
      {"/../a", "/a", "/"},
      {"", ".", "."},
      {"dir/", "dir", "dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(DirName(c.in), c.dir) << c.in;
  }
  EXPECT_EQ(JoinPath("data", "acme"), "data/acme");
  EXPECT_EQ(JoinPath(".", "acme"), "acme");
  // An empty first part yields the second part cleaned, its doubled slash folded.
  EXPECT_EQ(JoinPath("", "a//b"), "a/b");
}

}  // namespace
}  // namespace vt
