// Paged photo lists with filters and keyset cursors, and the weighted random
// gallery.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "photos/photos.h"

namespace vt::photos {

struct ListFilter {
  std::string Query;
  std::string Tag;
  std::optional<int64_t> AlbumID;
  std::optional<int64_t> PersonID;
  std::optional<SysSeconds> From;
  std::optional<SysSeconds> To;
  std::string CameraQuery;
  std::string CameraMake;
  std::string CameraModel;
  std::string Lens;
  bool IsAdmin = false;
  std::string Privacy;
  bool GalleryableOnly = false;
  std::string Sort;
  std::string Dir;
  std::string Cursor;
  int64_t Limit = 0;
};

struct ListPage {
  std::vector<Photo> photos;
  std::string next_cursor;
};

struct SortOrder {
  std::string expr;
  std::string direction;   // "ASC" or "DESC"
  std::string comparison;  // ">" or "<"
};
SortOrder resolveSort(std::string_view sort, std::string_view dir);
std::vector<std::string> searchTerms(std::string_view text);
std::string escapeLike(std::string_view text);
std::string encodeCursor(int64_t id);
Result<int64_t> decodeCursor(std::string_view text);

// Up to k pool ids, drawn without replacement with weight 1 + ln(1 + views),
// highest key first. source gives uniform numbers in [0, 1).
std::vector<int64_t> sampleWeighted(const std::vector<GalleryPoolRow>& pool, int64_t k,
                                    const std::function<double()>& source);

}  // namespace vt::photos
