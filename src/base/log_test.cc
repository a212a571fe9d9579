/*
 * Tests the timestamp prefix under a fixed time zone, prefixing and newline handling through a
 * capturing sink, and Fatal's exit status.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace vt::log {
namespace {

TEST(LogTest, PrefixIsLocalDateAndTime) {
  // Fixes the zone so Prefix, which uses localtime_r, gives the same text on any machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2025-03-07 14:05:09 UTC
  EXPECT_EQ(Prefix(1741356309), "2025/03/07 14:05:09 ");
}

TEST(LogTest, LinesArePrefixedAndNewlineTerminated) {
  std::vector<std::string> lines;
  auto old = SetSinkForTest([&](std::string_view l) { lines.emplace_back(l); });
  Info("db: {}", "ready");
  Line("already terminated\n");
  SetSinkForTest(old);
  ASSERT_EQ(lines.size(), 2u);
  std::regex form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} db: ready\n)");
  EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" already terminated\n")) << lines[1];
  // Exactly one newline: Line adds none when the text already ends with one.
  EXPECT_EQ(lines[1].find("\n"), lines[1].size() - 1);
}

TEST(LogDeathTest, FatalExitsWithStatusOne) {
  EXPECT_EXIT(Fatal("config: {}", "broken"), testing::ExitedWithCode(1), "config: broken");
}

}  // namespace
}  // namespace vt::log
