// The image pipeline: one uploaded image in, three WebP renditions turned
// upright plus the untouched original out, with the upright size, the
// camera metadata and the original's content type. Everything happens in
// memory; nothing is stored here.
//
// Errors: every input that cannot be used as an image fails with
// kErrUnsupportedImage in its chain.
// Thread safety: Process may be called from many threads at once; large
// decodes queue on the process-wide decode budget.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/exif.h"
#include "media/image.h"
#include "storage/store.h"

namespace vt::media {

inline const Error kErrUnsupportedImage = Error::New("unsupported or unreadable image");
inline const Error kErrUnreadableMetadata = Error::New("unreadable image metadata");

inline constexpr int64_t kMaxPixels = 250'000'000;

// What Process returns. Renditions hold views: "o" into the caller's input
// (which must stay unchanged and alive), the WebP sizes into encoded. Move
// only, so the views never point into a copy that went away.
struct Result {
  std::map<storage::Size, std::string_view> Renditions;
  int Width = 0, Height = 0;  // full-resolution size after orientation and rotation
  EXIFData EXIF;
  std::string MimeType;
  std::vector<std::string> encoded;  // the distinct WebP files

  Result() = default;
  Result(Result&&) = default;
  Result& operator=(Result&&) = default;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
};

// raw: the image file; rotation: the owner's clockwise rotation in degrees
// (90, 180, 270; anything else means none).
vt::Result<Result> Process(std::string_view raw, int rotation);

// The three rendition sizes in processing order with their longest edges.
struct RenditionBound {
  storage::Size size;
  int bound;
};
inline constexpr RenditionBound kRenditions[] = {
    {storage::kLarge, 2048}, {storage::kMedium, 1024}, {storage::kThumb, 320}};

// The target size of a rendition of an upright width × height image.
void renditionSize(int upright_w, int upright_h, int bound, int& w, int& h);

// Rendition images of a decoded image under an orientation code, in the
// order of kRenditions. Sizes that share an image hold the same index into
// images. upright_w/h receive the full upright size.
struct Renditions {
  std::vector<Image> images;
  int index[3] = {0, 0, 0};
};
Renditions generateRenditions(Image decoded, int code, int& upright_w, int& upright_h,
                              int threads = 1);

// Encodes each distinct image once and fills result.Renditions.
vt::Result<> encodeRenditions(const Renditions& r, Result& result);

vt::Result<std::string> encodeWebP(const Image& img);

}  // namespace vt::media
