/*
 * Tests trimming, comma splitting with empty pieces, the accepted and rejected forms of
 * ParseInt64, and lower-casing.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(StringsTest, TrimSplitParse) {
  EXPECT_EQ(TrimSpace(" \t a b \n"), "a b");
  EXPECT_EQ(SplitTrimmed(" a , ,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitTrimmed("  ").empty());
  struct {
    const char* in;
    bool ok;
    int64_t want;
  } cases[] = {{"42", true, 42},  {"+7", true, 7},  {"-7", true, -7},
               {"+-7", false, 0}, {"", false, 0},   {"+", false, 0},
               {"4a", false, 0},  {" 4", false, 0}, {"9223372036854775808", false, 0}};
  // The last case is beyond the int64 range, so overflow must report false rather than wrap.
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseInt64(c.in, v), c.ok) << c.in;
    // v is checked only on success; these tests fix nothing about it on failure.
    if (c.ok) EXPECT_EQ(v, c.want);
  }
  EXPECT_EQ(ToLower("HTTPS://A"), "https://a");
}

}  // namespace
}  // namespace vt
