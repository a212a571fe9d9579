/*
 * Checks the timestamp helpers: formatting truncates finer parts of a time point, the database and
 * API forms convert both ways, the year-one zero time round-trips, and the database parser rejects
 * malformed or impossible text with kErrBadTimestamp in the error chain.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

using namespace std::chrono;

TEST(TimefmtTest, FormatsBothForms) {
  // The 999ms must be truncated, not rounded, so 14:05:09.999 still prints as :09 in all three
  // forms.
  SysTime t = sys_days{2025y / March / 7} + 14h + 5min + 9s + 999ms;
  EXPECT_EQ(FormatDBTime(t), "2025-03-07 14:05:09");
  EXPECT_EQ(FormatAPITime(t), "2025-03-07T14:05:09Z");
  EXPECT_EQ(FormatUTCDate(t), "2025-03-07");
}

TEST(TimefmtTest, ParsesAndConverts) {
  auto t = ParseDBTime("2024-02-29 23:59:59");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatAPITime(*t), "2024-02-29T23:59:59Z");
  auto api = DBTimeToAPI("1999-12-31 00:00:00");
  ASSERT_TRUE(api);
  EXPECT_EQ(*api, "1999-12-31T00:00:00Z");
  auto back = ParseAPITime("1999-12-31T00:00:00Z");
  ASSERT_TRUE(back);
  EXPECT_EQ(FormatDBTime(*back), "1999-12-31 00:00:00");
}

TEST(TimefmtTest, ZeroTimeOfYearOne) {
  EXPECT_EQ(FormatAPITime(kZeroTime), "0001-01-01T00:00:00Z");
  EXPECT_EQ(ParseDBTime("0001-01-01 00:00:00").value(), kZeroTime);
}

TEST(TimefmtTest, RejectsMalformedText) {
  // Cases cover empty text, a date alone, the API form, 29 February of the non-leap year 2025,
  // month 13, hour 24, minute 60, a trailing space, slashes instead of dashes and a letter in the
  // year.
  for (const char* bad : {"", "2025-03-07", "2025-03-07T14:05:09Z", "2025-02-29 10:00:00",
                          "2025-13-01 10:00:00", "2025-01-01 24:00:00", "2025-01-01 10:60:00",
                          "2025-01-01 10:00:00 ", "2025/01/01 10:00:00", "20a5-01-01 10:00:00"}) {
    auto r = ParseDBTime(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(kErrBadTimestamp)) << bad;
  }
  // The API parser likewise refuses the database form.
  EXPECT_FALSE(ParseAPITime("2025-03-07 14:05:09"));
}

}  // namespace
}  // namespace vt
