// HEIC through libheif: the primary image, decoded with the container's
// rotation and mirroring applied, as RGBA.
#include "media/heic.h"

#include <libheif/heif.h>

#include <cstring>

#include "media/decode.h"

namespace vt::media {
namespace {

// Prefixes libheif's own message.
Error HeifError(const heif_error& e) { return Error::New(std::string("heic: ") + e.message); }

}  // namespace

// The context is kept before reading and the handle only after it is obtained, so on either
// failure the unique_ptrs free just what exists.
vt::Result<HeifFile> HeifFile::Open(std::string_view data) {
  HeifFile f;
  f.ctx_.reset(heif_context_alloc());
  if (!f.ctx_) return Error::New("heic: out of memory");
  heif_error err =
      heif_context_read_from_memory_without_copy(f.ctx_.get(), data.data(), data.size(), nullptr);
  if (err.code != heif_error_Ok) return HeifError(err);
  heif_image_handle* handle = nullptr;
  err = heif_context_get_primary_image_handle(f.ctx_.get(), &handle);
  if (err.code != heif_error_Ok) return HeifError(err);
  f.handle_.reset(handle);
  return f;
}

void HeifFile::FreeContext::operator()(heif_context* c) const { heif_context_free(c); }
void HeifFile::FreeHandle::operator()(heif_image_handle* h) const { heif_image_handle_release(h); }

int HeifFile::Width() const { return heif_image_handle_get_width(handle_.get()); }
int HeifFile::Height() const { return heif_image_handle_get_height(handle_.get()); }

// Asks for at most one ID, so only the first Exif block is returned. It is nullopt when there is
// none or the read fails.
std::optional<std::string> HeifFile::Exif() const {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle_.get(), "Exif", &id, 1) < 1)
    return std::nullopt;
  size_t size = heif_image_handle_get_metadata_size(handle_.get(), id);
  std::string block(size, '\0');
  heif_error err = heif_image_handle_get_metadata(handle_.get(), id, block.data());
  if (err.code != heif_error_Ok) return std::nullopt;
  return block;
}

vt::Result<Image> HeifFile::Decode() const {
  // Alpha chooses four-byte RGBA output, otherwise three-byte RGB.
  const bool alpha = heif_image_handle_has_alpha_channel(handle_.get()) != 0;
  heif_image* img = nullptr;
  heif_error err = heif_decode_image(
      handle_.get(), &img, heif_colorspace_RGB,
      alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  if (err.code != heif_error_Ok) return HeifError(err);
  // Releases the decoded image on every return below.
  std::unique_ptr<heif_image, void (*)(const heif_image*)> owned(img, heif_image_release);
  int stride = 0;
  const uint8_t* p = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(img, heif_channel_interleaved);
  const int h = heif_image_get_height(img, heif_channel_interleaved);
  if (p == nullptr || w <= 0 || h <= 0) return Error::New("heic: no image data");
  Image m = Image::NewNRGBA(w, h);
  // Rows are copied one at a time, because libheif's stride can be wider than a row.
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = p + static_cast<size_t>(y) * stride;
    uint8_t* d = m.pix.data() + static_cast<size_t>(y) * m.stride;
    if (alpha) {
      std::memcpy(d, s, static_cast<size_t>(w) * 4);
    } else {
      // RGB is widened to RGBA with alpha 255.
      for (int x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
    }
  }
  return m;
}

// Opens the container only. Nothing is decoded.
vt::Result<Header> ReadHEICHeader(std::string_view data) {
  VT_ASSIGN_OR_RETURN(HeifFile f, HeifFile::Open(data));
  return Header{f.Width(), f.Height(), "heic"};
}

vt::Result<Image> DecodeHEIC(std::string_view data, int64_t max_pixels) {
  VT_ASSIGN_OR_RETURN(HeifFile f, HeifFile::Open(data));
  // The pixel limit is checked on the handle's size before any decoding is done.
  if (static_cast<int64_t>(f.Width()) * f.Height() > max_pixels)
    return Error::New("heic: image is too large");
  return f.Decode();
}

}  // namespace vt::media
