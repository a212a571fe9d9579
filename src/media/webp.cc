/*
 * Encodes an NRGBA image into WebP bytes with libwebp's config/picture API, at quality 75 and
 * method 0. Output collects in a memory writer, which each error path clears along with the
 * picture.
 */
#include <webp/encode.h>

#include "media/media.h"

namespace vt::media {

vt::Result<std::string> encodeWebP(const Image& img) {
  if (img.format != PixelFormat::kNRGBA) return Error::New("webp: image is not RGBA");
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Error::New("webp: library version mismatch");
  config.quality = 75;
  // Method 0 is libwebp's fastest and least thorough compression setting.
  config.method = 0;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return Error::New("webp: library version mismatch");
  pic.width = img.width;
  pic.height = img.height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  // Imported as RGBA: the encoder keeps an alpha plane when any pixel is
  // not opaque and drops it otherwise.
  if (!WebPPictureImportRGBA(&pic, img.pix.data(), static_cast<int>(img.stride))) {
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return Error::New("webp: out of memory");
  }
  const bool ok = WebPEncode(&config, &pic) != 0;
  // The error code is read before WebPPictureFree releases the picture.
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return Errorf("webp: encoding failed (error {})", code);
  }
  // The bytes are copied out before WebPMemoryWriterClear frees writer.mem.
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

}  // namespace vt::media
