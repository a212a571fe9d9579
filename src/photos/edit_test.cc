/*
 * Table-driven checks of the camera, model and lens normalisation and of the storage-key, checksum
 * and download-name helpers, each case giving its inputs and the exact expected output.
 */
#include "photos/edit.h"

#include <gtest/gtest.h>

#include <regex>

namespace vt::photos {
namespace {

TEST(NormalizeTest, CameraNames) {
  struct Case {
    const char* make_raw;
    const char* model_raw;
    const char* lens_raw;
    const char* make;
    const char* model;
    const char* lens;
  };
  // Each row chains the three functions the way InsertPrepared does: the normalised make goes into
  // the model, and both go into the lens.
  const Case cases[] = {
      {"NIKON CORPORATION", "NIKON D750", "", "Nikon", "D750", ""},
      {"  nikon \t corporation ", "nikon  D750", "", "Nikon", "D750", ""},
      {"Canon", "Canon EOS 5D Mark III", "Canon EF 50mm f/1.8", "Canon", "EOS 5D Mark III",
       "EF 50mm f/1.8"},
      {"Canon", "Canon", "", "Canon", "Canon", ""},  // the make with its blank is not shorter
      {"Canon", "EOS R5", "EOS R5 kit lens", "Canon", "EOS R5", "kit lens"},
      {"Leica  Camera   AG", "M11", "", "Leica Camera AG", "M11", ""},
      {"OLYMPUS OPTICAL CO.,LTD", "C5050Z", "", "Olympus", "C5050Z", ""},
      {"LGE", "Nexus 5", "", "LG", "Nexus 5", ""},
      {"", "Some Model", "Some Model 35mm", "", "Some Model", "35mm"},
      {"SONY", "ILCE-7M3", "FE 24-70mm F2.8 GM", "Sony", "ILCE-7M3", "FE 24-70mm F2.8 GM"},
  };
  for (const Case& c : cases) {
    std::string make = NormalizeCameraMake(c.make_raw);
    std::string model = NormalizeCameraModel(make, c.model_raw);
    EXPECT_EQ(make, c.make) << c.make_raw;
    EXPECT_EQ(model, c.model) << c.model_raw;
    EXPECT_EQ(NormalizeLens(make, model, c.lens_raw), c.lens) << c.lens_raw;
  }
  EXPECT_EQ(collapseWhitespace("  a \n b\t\tc "), "a b c");
  EXPECT_EQ(stripCaseInsensitivePrefix("", "x y"), "x y");
  EXPECT_EQ(stripCaseInsensitivePrefix("ab", "AB   cd "), "cd");
}

TEST(IngestTest, KeysChecksumsAndFileNames) {
  // The pattern pins the version digit to 4 and the variant digit to 8, 9, a or b, matching the
  // bits storageKeyFor sets.
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // Both no id and an empty id must produce random keys, and two calls must differ.
  std::string a = storageKeyFor(std::nullopt), b = storageKeyFor(std::string());
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_TRUE(std::regex_match(b, uuid)) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(storageKeyFor(std::string("5312")), "5312");
  // A known SHA-256 digest of "abc" checks both the hashing and the lower-case hex encoding.
  EXPECT_EQ(checksumFor("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(downloadFilename("a\"b\\c\x01.jpg", 3), "abc.jpg");
  // This input is only quotes and blanks, so nothing is left after removal and trimming, and the
  // id-based name is used.
  EXPECT_EQ(downloadFilename("  \"\" ", 42), "photo-42.jpg");
  EXPECT_EQ(downloadFilename("", 7), "photo-7.jpg");
}

}  // namespace
}  // namespace vt::photos
