// A parsed HEIF container (libheif), for the decoder and the metadata
// reader. The bytes must outlive the HeifFile (they are not copied).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "media/image.h"

struct heif_context;
struct heif_image_handle;

namespace vt::media {

class HeifFile {
 public:
  static vt::Result<HeifFile> Open(std::string_view data);
  // Size of the primary image with the container's transformations.
  int Width() const;
  int Height() const;
  // The primary image's Exif item as stored: a 4-byte big-endian offset,
  // then TIFF data.
  std::optional<std::string> Exif() const;
  vt::Result<Image> Decode() const;

 private:
  struct FreeContext {
    void operator()(heif_context* c) const;
  };
  struct FreeHandle {
    void operator()(heif_image_handle* h) const;
  };
  // The handle is declared last so it is released before its context.
  std::unique_ptr<heif_context, FreeContext> ctx_;
  std::unique_ptr<heif_image_handle, FreeHandle> handle_;
};

}  // namespace vt::media
