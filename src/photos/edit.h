// Creating, editing and deleting photos: ingestion of uploads (fingerprint,
// duplicate check, image processing, storage, row), edits, privacy moves
// between the buckets, rotation and deletion. The operations are methods of
// photos::Service (photos.h); this header holds their inputs and the name
// normalisation they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "db/sqlite.h"
#include "media/exif.h"

namespace vt::photos {

// A new photo as a caller supplies it. Raw is viewed, not owned: it must
// stay alive and unchanged until Create/Prepare returns.
struct CreateInput {
  std::optional<std::string> FlickrID;
  std::string Title;
  std::string Description;
  std::optional<SysSeconds> TakenAt;
  std::optional<SysSeconds> ImportedAt;
  std::string Privacy;  // empty means "private"
  std::string OrigFilename;
  std::vector<std::string> Tags;
  std::vector<int64_t> PersonIDs;
  std::string License;
  std::optional<int64_t> FlickrViewCount, FlickrFaveCount, FlickrCommentCount;
  std::string Safety;
  std::optional<double> Lat, Lon;
  std::optional<int64_t> GeoAccuracy;
  int Rotation = 0;
  std::string_view Raw;
};

// The result of Prepare: the four objects are in storage under StorageKey.
struct PreparedPhoto {
  CreateInput Input;  // after defaulting (privacy, position, time taken)
  std::string StorageKey;
  int64_t Width = 0, Height = 0;
  std::string MimeType;
  int64_t ByteSize = 0;
  std::string Checksum;
  media::EXIFData EXIF;
};

// Optional edits; an absent field is left as it is.
struct UpdateInput {
  std::optional<std::string> Title;
  std::optional<std::string> Description;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::vector<int64_t>> PersonIDs;
  std::optional<bool> Galleryable;
};

// Ids of the photos with this checksum (none, without a query, for "").
Result<std::vector<int64_t>> findIDsByChecksumTx(db::Conn& q, const std::string& checksum);

// SHA-256 of the bytes, 64 lower-case hex digits.
std::string checksumFor(std::string_view raw);
// The Flickr id when there is one, else a fresh random UUID (version 4).
std::string storageKeyFor(const std::optional<std::string>& flickr_id);

std::string NormalizeCameraMake(std::string_view raw);
std::string NormalizeCameraModel(std::string_view make, std::string_view raw);
std::string NormalizeLens(std::string_view make, std::string_view model, std::string_view raw);

// Runs of white space become one blank; the ends are trimmed.
std::string collapseWhitespace(std::string_view s);
std::string stripCaseInsensitivePrefix(std::string_view prefix, std::string_view text);

// The download's file name: quotes, backslashes and control characters
// removed, trimmed; "photo-<id>.jpg" when nothing is left.
std::string downloadFilename(std::string_view orig, int64_t id);

}  // namespace vt::photos
