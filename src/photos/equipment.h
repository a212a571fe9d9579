// Read-only views by equipment and place (cameras, lenses, combinations,
// map points) and the photo library's sitemap queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "photos/photos.h"

namespace vt::photos {

struct Camera {
  std::string Make, Model;
  int64_t PhotoCount = 0;
  std::optional<Photo> Representative;  // the newest photo the caller may see
};

struct Lens {
  std::string Name;
  int64_t PhotoCount = 0;
};

struct CameraLensCombo {
  std::string Make, Model, Lens;
  int64_t PhotoCount = 0;
  std::optional<Photo> Representative;
};

struct MapPoint {
  int64_t ID = 0;
  std::string Title;
  double Lat = 0, Lon = 0;
  std::string StorageKey;
  std::string Privacy;
};

struct SitemapEntry {
  int64_t ID = 0;
  std::string StorageKey, Title, UpdatedAt;
};

inline constexpr int64_t kSitemapPageSize = 50000;

}  // namespace vt::photos
