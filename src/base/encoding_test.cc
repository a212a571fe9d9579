/*
 * Round-trips known byte strings through all three encodings and checks that malformed input is
 * rejected. The cases cover each padding length and the bytes on which the standard and URL-safe
 * alphabets differ.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

struct Case {
  std::string bytes, std, url, hex;
};

TEST(EncodingTest, KnownVectorsRoundTrip) {
  const Case cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "66"},
      {"fo", "Zm8=", "Zm8", "666f"},
      {"foo", "Zm9v", "Zm9v", "666f6f"},
      {std::string("\xfb\xff\x00", 3), "+/8A", "-_8A", "fbff00"},
      {std::string("\xff\xfe", 2), "//4=", "__4", "fffe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.std);
    EXPECT_EQ(Base64URLEncode(c.bytes), c.url);
    EXPECT_EQ(HexEncode(c.bytes), c.hex);
    EXPECT_EQ(Base64Decode(c.std).value(), c.bytes) << c.std;
    EXPECT_EQ(Base64URLDecode(c.url).value(), c.bytes) << c.url;
    EXPECT_EQ(HexDecode(c.hex).value(), c.bytes) << c.hex;
  }
  EXPECT_EQ(HexDecode("FBff00").value(), std::string("\xfb\xff\x00", 3));
}

TEST(EncodingTest, RejectsMalformedInput) {
  // These cover missing padding, short padding, three '=', a foreign character, URL-safe
  // characters and an embedded space.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "-_8A", "Zm9 v"}) {
    auto r = Base64Decode(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(kErrBadEncoding));
  }
  // The URL decoder refuses padding and standard characters, and a single character leaves a
  // length of 1 mod 4.
  for (const char* bad : {"Zg==", "+/8A", "Z", "Zm9v!"}) {
    EXPECT_FALSE(Base64URLDecode(bad)) << bad;
  }
  for (const char* bad : {"6", "6g", "zz"}) {
    EXPECT_FALSE(HexDecode(bad)) << bad;
  }
}

}  // namespace
}  // namespace vt
