/*
 * Checks AppendJSONString by parsing its output with nlohmann::json and comparing the result with
 * the input, then checks the exact bytes produced for invalid UTF-8.
 */
#include "http/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vt::http {
namespace {

TEST(JSONWriterTest, StringsRoundTripThroughAParser) {
  // The nul case is built with an explicit length of 9 so the embedded zero byte is kept.
  const std::string cases[] = {"",
                               "plain",
                               "quote \" backslash \\ slash /",
                               "tab\tnew\nline\r",
                               std::string("nul\0ctl\x01\x1f", 9),
                               "ümlaut ✓ 𝄞"};
  for (const auto& s : cases) {
    std::string out;
    AppendJSONString(out, s);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), s) << out;
  }
  std::string bad;
  // The literal is split so the escape \xff does not absorb the following 'b' as a hex digit.
  AppendJSONString(bad,
                   "a\xff"
                   "b\xc3");
  EXPECT_EQ(bad,
            "\"a\xef\xbf\xbd"
            "b\xef\xbf\xbd\"")
      << "invalid UTF-8 becomes U+FFFD";
  EXPECT_NO_THROW(nlohmann::json::parse(bad));
}

}  // namespace
}  // namespace vt::http
