// Writes small valid files of each format (and EXIF blocks) as starting
// points for the fuzz targets: make_seeds DIR
#include <filesystem>
#include <fstream>

#include "media/testing.h"

using namespace vt::media::testutil;

int main(int argc, char** argv) {
  // Exactly one argument, the output directory, is required; otherwise nothing is written and the
  // status is 2.
  if (argc != 2) return 2;
  std::filesystem::path dir = argv[1];
  // Each file goes under DIR/sub, and the subdirectory is created on demand.
  auto put = [&](const std::string& sub, const std::string& name, const std::string& data) {
    std::filesystem::create_directories(dir / sub);
    std::ofstream(dir / sub / name, std::ios::binary) << data;
  };
  // 23 by 17 pixels: red and green grow with x and y (at most 242 and 208, so the casts do not
  // wrap), and alpha is 0 for the first five columns, so formats with transparency see both cases.
  auto img = MakeNRGBA(23, 17, [](int x, int y) {
    return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 11), static_cast<uint8_t>(y * 13), 90,
                                  static_cast<uint8_t>(x < 5 ? 0 : 255)};
  });
  ExifLayout layout;
  layout.ifd0 = {Ascii(0x010F, "Canon"), Ascii(0x0110, "Model"), Short(0x0112, 6)};
  layout.exif = {Rationals(0x829D, {{28, 10}}), Ascii(0x9003, "2023:06:01 12:00:00")};
  layout.gps = {Ascii(1, "N"), Rationals(2, {{1, 1}, {2, 1}, {3, 1}}), Ascii(3, "E"),
                Rationals(4, {{4, 1}, {5, 1}, {6, 1}})};
  layout.maker_note = {Long(0x0035, {0, 60, 0, 0}, false, true)};
  // The same TIFF block is written on its own into the exif directory and is also embedded in the
  // 4:2:0 JPEG and the HEIC file.
  std::string tiff = BuildTIFF(layout);
  layout.big_endian = true;
  put("exif", "le.tiff", tiff);
  put("exif", "jpeg.jpg", EncodeJPEG(img, 80, Chroma::k420, tiff));
  put("jpeg", "420.jpg", EncodeJPEG(img, 80, Chroma::k420, tiff));
  put("jpeg", "422.jpg", EncodeJPEG(img, 80, Chroma::k422));
  put("jpeg", "411.jpg", EncodeJPEG(img, 80, Chroma::k411));
  put("jpeg", "grey.jpg", EncodeJPEG(img, 80, Chroma::k444, "", true));
  put("png", "rgba.png", EncodePNG(img));
  put("png", "grey.png", EncodePNG(img, true));
  put("png", "16.png", EncodePNG(img, false, true));
  put("gif", "two.gif", EncodeGIF(img, 2));
  put("heic", "exif.heic", EncodeHEIC(img, tiff));
  return 0;
}
