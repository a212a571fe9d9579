/*
 * Tests the crypto wrappers against known digest and HMAC vectors, checks that incremental SHA-256
 * matches the one-shot result, and checks that RandomBytes returns the requested length.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace vt {
namespace {

TEST(CryptoTest, DigestsMatchPublishedVectors) {
  EXPECT_EQ(HexEncode(Sha256Sum("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexEncode(Md5Sum("")), "d41d8cd98f00b204e9800998ecf8427e");
  // RFC 4231 test case 2.
  EXPECT_EQ(HexEncode(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, IncrementalSha256EqualsOneShot) {
  std::string data(100000, 'x');
  // The bytes i*7 cycle through many values, and the split at 33 falls inside SHA-256's 64-byte
  // block, so Update must carry partial blocks across calls.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Sha256 h;
  h.Update(std::string_view(data).substr(0, 33));
  h.Update(std::string_view(data).substr(33));
  EXPECT_EQ(h.Final(), Sha256Sum(data));
}

TEST(CryptoTest, RandomBytesHaveRequestedLengthAndDiffer) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two 32-byte draws match only by a negligible chance.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(RandomBytes(0).value(), "");
}

}  // namespace
}  // namespace vt
