/*
 * Turns uploaded image bytes into stored photos and keeps storage and the database in step
 * afterwards. Create hashes the bytes and refuses duplicates, has prepare process and upload the
 * renditions, then inserts the row with normalised camera names inside a write transaction.
 * Update, SetPrivacy, Rotate and Delete each load the photo with Get first, then change storage
 * and the row in a fixed order, so a failure part-way leaves a state the returned error describes.
 * Rendition storage calls take the StorageKey together with a privacy value, which selects the
 * bucket.
 */
#include "photos/edit.h"

#include <algorithm>
#include <cctype>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/strings.h"
#include "media/media.h"
#include "photos/photos.h"
#include "searchtext/searchtext.h"

namespace vt::photos {
namespace {

// Upper-cased, white-space-collapsed makes and the names we store for them.
constexpr std::pair<std::string_view, std::string_view> kMakes[] = {
    {"NIKON CORPORATION", "Nikon"},
    {"NIKON", "Nikon"},
    {"OLYMPUS CORPORATION", "Olympus"},
    {"OLYMPUS OPTICAL CO.,LTD", "Olympus"},
    {"SAMSUNG", "Samsung"},
    {"SAMSUNG TECHWIN", "Samsung"},
    {"SONY", "Sony"},
    {"FUJIFILM", "Fujifilm"},
    {"EASTMAN KODAK COMPANY", "Kodak"},
    {"CASIO COMPUTER CO.,LTD", "Casio"},
    {"PENTAX CORPORATION", "Pentax"},
    {"HEWLETT-PACKARD", "HP"},
    {"RESEARCH IN MOTION", "BlackBerry"},
    {"LGE", "LG"},
};

// A fixed ASCII set, the same six characters std::isspace accepts in the C locale, but independent
// of the current locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Upper-cases byte by byte; the unsigned char cast keeps bytes above 127 from reaching
// std::toupper as negative values.
std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Maps empty text to SQL NULL, so optional metadata columns hold NULL rather than ''.
db::Value NullIfEmpty(const std::string& s) {
  if (s.empty()) return nullptr;
  return s;
}
// An absent optional becomes NULL; floating types bind as double and every other type as int64_t,
// so int and int64_t optionals share one path.
template <class T>
db::Value Opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(*v);
  } else {
    return static_cast<int64_t>(*v);
  }
}

// Wraps kErrInvalidPrivacy so callers can still match the sentinel with Is, while the message
// shows the rejected value.
Error InvalidPrivacy(std::string_view privacy) {
  return Error::WrapWithMessage(kErrInvalidPrivacy,
                                fmt::format("{}: got \"{}\"", kErrInvalidPrivacy, privacy));
}

}  // namespace

// Scans word by word: it skips a run of white space, then copies the next run of non-space bytes,
// putting one blank only between words. For "  a \n b" the words "a" and "b" give "a b"; empty or
// all-space input gives "".
std::string collapseWhitespace(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) {
      if (!out.empty()) out.push_back(' ');
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// Removes the prefix plus one blank from the front of text, comparing upper-cased, and trims the
// remainder. Because text must be strictly longer than prefix plus blank, "Canon" with prefix
// "Canon" stays "Canon" instead of becoming empty.
std::string stripCaseInsensitivePrefix(std::string_view prefix, std::string_view text) {
  if (prefix.empty()) return std::string(text);
  // The trailing blank makes the prefix match only as a whole word, so prefix "Canon" does not
  // strip "Canonet".
  std::string p = std::string(prefix) + " ";
  if (p.size() < text.size() && ToUpper(text.substr(0, p.size())) == ToUpper(p)) {
    return std::string(TrimSpace(text.substr(p.size())));
  }
  return std::string(text);
}

// Collapses white space first, then looks up the upper-cased form in kMakes; "  nikon \t
// corporation " becomes "NIKON CORPORATION" and maps to "Nikon". A make not in the table keeps its
// collapsed spelling and case.
std::string NormalizeCameraMake(std::string_view raw) {
  std::string m = collapseWhitespace(raw);
  std::string key = ToUpper(m);
  for (auto [k, make] : kMakes) {
    if (key == k) return std::string(make);
  }
  return m;
}

// Drops a leading repeat of the make, so make "Nikon" and "NIKON  D750" give "D750". Pass the
// normalised make, since that is the text the prefix match uses.
std::string NormalizeCameraModel(std::string_view make, std::string_view raw) {
  return stripCaseInsensitivePrefix(make, collapseWhitespace(raw));
}

// Tries the model as a prefix first, and only when that changes nothing tries the make, so at most
// one prefix is removed. With make Canon and model "EOS R5", "EOS R5 kit lens" becomes "kit lens",
// while "Canon EF 50mm f/1.8" fails the model test and loses "Canon".
std::string NormalizeLens(std::string_view make, std::string_view model, std::string_view raw) {
  std::string l = collapseWhitespace(raw);
  std::string t = stripCaseInsensitivePrefix(model, l);
  if (t == l) return stripCaseInsensitivePrefix(make, l);
  return t;
}

std::string checksumFor(std::string_view raw) { return HexEncode(Sha256Sum(raw)); }

// A non-empty FlickrID is used verbatim, so the same Flickr id always yields the same key; an
// empty string counts as no id.
std::string storageKeyFor(const std::optional<std::string>& flickr_id) {
  if (flickr_id && !flickr_id->empty()) return *flickr_id;
  auto bytes = RandomBytes(16);
  // With no random bytes no key can be made, so the process ends instead of returning an error.
  if (!bytes) log::Fatal("storage key: {}", bytes.error());
  std::string b = *bytes;
  // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, the version-4
  // UUID layout.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  // The 32 hex digits are split 8-4-4-4-12 into the usual UUID text form.
  std::string hex = HexEncode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string downloadFilename(std::string_view orig, int64_t id) {
  std::string clean;
  for (char c : orig) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 32) continue;
    clean.push_back(c);
  }
  // Trimming happens after the removal, so a name made only of blanks and quotes falls back to the
  // generated name.
  std::string trimmed(TrimSpace(clean));
  if (trimmed.empty()) return fmt::format("photo-{}.jpg", id);
  return trimmed;
}

Result<std::vector<int64_t>> findIDsByChecksumTx(db::Conn& q, const std::string& checksum) {
  std::vector<int64_t> ids;
  if (checksum.empty()) return ids;
  // The checksum is bound as a parameter. The query runs on whatever connection or transaction q
  // is, which lets Create repeat it inside its write.
  VT_ASSIGN_OR_RETURN(db::Stmt stmt, q.Query("SELECT id FROM photos WHERE checksum = ?", checksum));
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) break;
    ids.push_back(stmt.Int64(0));
  }
  return ids;
}

Result<std::vector<int64_t>> Service::FindIDsByChecksum(const Context& ctx,
                                                        const std::string& checksum) {
  // Checking for empty here spares acquiring a read connection at all.
  if (checksum.empty()) return std::vector<int64_t>{};
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  return findIDsByChecksumTx(*conn, checksum);
}

// Fills in a missing checksum from the given bytes. The row is updated first and p only after the
// write succeeds, so p never holds a checksum the database lacks. If p already has one, raw is not
// even hashed.
Result<> Service::EnsureChecksum(const Context& ctx, Photo& p, std::string_view raw) {
  if (!p.Checksum.empty()) return {};
  std::string sum = checksumFor(raw);
  VT_TRY(db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(tx.Exec("UPDATE photos SET checksum = ? WHERE id = ?", sum, p.ID));
    return {};
  }));
  p.Checksum = sum;
  return {};
}

// This public entry hashes in.Raw itself; Create calls prepare directly to reuse the checksum it
// has already computed.
Result<PreparedPhoto> Service::Prepare(const Context& ctx, const CreateInput& in) {
  return prepare(ctx, in, checksumFor(in.Raw));
}

// Validates, processes and uploads, but writes no row. The returned PreparedPhoto describes
// objects already in storage, so a caller that does not insert it has to delete them; Create does
// this on failure.
Result<PreparedPhoto> Service::prepare(const Context& ctx, const CreateInput& in,
                                       std::string checksum) {
  PreparedPhoto p;
  p.Input = in;
  // Privacy is defaulted and checked before any image work, so a bad value costs no processing or
  // upload.
  if (p.Input.Privacy.empty()) p.Input.Privacy = "private";
  if (p.Input.Privacy != "public" && p.Input.Privacy != "private")
    return InvalidPrivacy(p.Input.Privacy);
  auto result = media::Process(in.Raw, in.Rotation);
  if (!result) return Error::Wrap(result.error(), "process image");
  // The key is chosen only after processing succeeds, and the upload happens before the database
  // sees anything.
  p.StorageKey = storageKeyFor(in.FlickrID);
  VT_TRY_CTX(
      storage_.Upload(ctx, p.StorageKey, p.Input.Privacy, result->Renditions, result->MimeType),
      "upload");
  const media::EXIFData& exif = result->EXIF;
  // The EXIF position is used only when the caller gave no latitude, and then latitude and
  // longitude are taken together.
  if (!p.Input.Lat && exif.Lat) {
    p.Input.Lat = exif.Lat;
    p.Input.Lon = exif.Lon;
  }
  // Times are floored to whole seconds. With neither a caller nor an EXIF time the current time is
  // used, so Input.TakenAt is set on every successful return.
  if (!p.Input.TakenAt && exif.TakenAt)
    p.Input.TakenAt = std::chrono::floor<std::chrono::seconds>(*exif.TakenAt);
  if (!p.Input.TakenAt)
    p.Input.TakenAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  p.Width = result->Width;
  p.Height = result->Height;
  p.MimeType = result->MimeType;
  // ByteSize is the size of the uploaded original, not of a rendition.
  p.ByteSize = static_cast<int64_t>(in.Raw.size());
  p.Checksum = std::move(checksum);
  p.EXIF = exif;
  return p;
}

// Runs inside the caller's transaction. It reads person names through tx so the search text
// matches the people being linked, inserts one row, then links tags and people to the new id. On
// any failure it returns the error and leaves rollback to the transaction's owner.
Result<int64_t> Service::InsertPrepared(db::Tx& tx, const PreparedPhoto& p) {
  const CreateInput& in = p.Input;
  std::string title(TrimSpace(in.Title)), description(TrimSpace(in.Description));
  VT_ASSIGN_OR_RETURN(std::vector<std::string> names, personNameList(tx, in.PersonIDs));
  std::string search = searchtext::Build(title, description, in.Tags, names);
  // Normalisation is chained: the normalised make feeds the model, and both feed the lens, so each
  // prefix strip sees already-normalised text.
  std::string make = NormalizeCameraMake(p.EXIF.CameraMake);
  std::string model = NormalizeCameraModel(make, p.EXIF.CameraModel);
  std::string lens = NormalizeLens(make, model, p.EXIF.Lens);
  // One value per column, in the exact order of the INSERT column list below, so a new column has
  // to go in at the same position in both. Raw EXIF strings are stored next to the normalised
  // ones, and an ISO of 0 is stored as NULL.
  std::vector<db::Value> values = {
      in.FlickrID ? db::Value(*in.FlickrID) : db::Value(nullptr),
      title,
      description,
      formatTime(in.TakenAt.value_or(kZeroTime)),
      in.ImportedAt ? db::Value(formatTime(*in.ImportedAt)) : db::Value(nullptr),
      in.Privacy,
      p.Width,
      p.Height,
      in.OrigFilename,
      p.MimeType,
      p.ByteSize,
      p.StorageKey,
      NullIfEmpty(p.Checksum),
      NullIfEmpty(make),
      NullIfEmpty(model),
      NullIfEmpty(lens),
      NullIfEmpty(p.EXIF.CameraMake),
      NullIfEmpty(p.EXIF.CameraModel),
      NullIfEmpty(p.EXIF.Lens),
      NullIfEmpty(p.EXIF.FocalLength),
      NullIfEmpty(p.EXIF.Aperture),
      NullIfEmpty(p.EXIF.ShutterSpeed),
      p.EXIF.ISO == 0 ? db::Value(nullptr) : db::Value(p.EXIF.ISO),
      Opt(in.Lat),
      Opt(in.Lon),
      Opt(in.GeoAccuracy),
      Opt(in.FlickrViewCount),
      Opt(in.FlickrFaveCount),
      Opt(in.FlickrCommentCount),
      NullIfEmpty(in.Safety),
      NullIfEmpty(in.License),
      static_cast<int64_t>(in.Rotation),
      search,
  };
  VT_ASSIGN_OR_WRAP(
      db::Stmt stmt,
      tx.Prepare("INSERT INTO photos ( flickr_id, title, description, taken_at, imported_at, "
                 "privacy, width, height, orig_filename, mime_type, byte_size, storage_key, "
                 "checksum, camera_make, camera_model, lens, camera_make_raw, camera_model_raw, "
                 "lens_raw, focal_length, aperture, shutter_speed, iso, lat, lon, geo_accuracy, "
                 "flickr_view_count, flickr_fave_count, flickr_comment_count, safety, license, "
                 "rotation, search_text ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                 "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      "insert photo");
  VT_TRY_CTX(stmt.BindList(values), "insert photo");
  VT_TRY_CTX(stmt.Exec(), "insert photo");
  // Read on the same connection, inside the transaction, right after this insert, so it is the new
  // row's id.
  const int64_t id = sqlite3_last_insert_rowid(tx.raw());
  VT_TRY(linkTags(tx, id, in.Tags));
  VT_TRY(linkPeople(tx, id, in.PersonIDs));
  return id;
}

// The duplicate check runs twice: first on a read connection before any processing or upload, then
// again inside the write transaction just before the insert. On a duplicate, the matching ids go
// to duplicate_ids when it is non-null, and kErrDuplicate is returned.
Result<Photo> Service::Create(const Context& ctx, const CreateInput& in,
                              std::vector<int64_t>* duplicate_ids) {
  const std::string checksum = checksumFor(in.Raw);
  VT_ASSIGN_OR_RETURN(std::vector<int64_t> existing, FindIDsByChecksum(ctx, checksum));
  if (!existing.empty()) {
    if (duplicate_ids) *duplicate_ids = std::move(existing);
    return kErrDuplicate;
  }
  VT_ASSIGN_OR_RETURN(PreparedPhoto prepared, prepare(ctx, in, checksum));
  std::vector<int64_t> found;
  int64_t id = 0;
  // found and id are set inside the lambda and read after it, which is why they are declared
  // outside.
  auto done = db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // Again inside the write: a concurrent upload of the same file may have
    // been committed since the first look.
    VT_ASSIGN_OR_RETURN(found, findIDsByChecksumTx(tx, checksum));
    if (!found.empty()) return kErrDuplicate;
    VT_ASSIGN_OR_RETURN(id, InsertPrepared(tx, prepared));
    return {};
  });
  // Any failed write, duplicate or not, removes the renditions prepare uploaded. A failed cleanup
  // is only logged, so the caller sees the original error.
  if (!done) {
    if (auto rm = storage_.DeleteAllRenditions(ctx, prepared.StorageKey, prepared.Input.Privacy);
        !rm) {
      log::Info("create: cleaning up storage for unsaved photo {}: {}", prepared.StorageKey,
                rm.error());
    }
    if (done.error().Is(kErrDuplicate) && duplicate_ids) *duplicate_ids = found;
    return done.error();
  }
  // Reads the committed row back so the result reflects what was stored, including tags and
  // people.
  return Get(ctx, id);
}

// Merges in over the current photo: absent fields keep their stored values. The search text is
// rebuilt from the merged title, description, tags and names even when none of them changed, while
// tag and person links are replaced only when given.
Result<Photo> Service::Update(const Context& ctx, int64_t id, const UpdateInput& in) {
  VT_ASSIGN_OR_RETURN(Photo p, Get(ctx, id));
  std::string title = in.Title.value_or(p.Title);
  std::string description = in.Description.value_or(p.Description);
  bool galleryable = in.Galleryable.value_or(p.Galleryable);
  std::vector<std::string> tags = in.Tags.value_or(p.Tags);
  std::vector<int64_t> people;
  if (in.PersonIDs) {
    people = *in.PersonIDs;
  } else {
    for (const auto& ref : p.People) people.push_back(ref.ID);
  }
  // Trimming also applies to kept values, so an update that omits the title still rewrites it
  // trimmed.
  title = std::string(TrimSpace(title));
  description = std::string(TrimSpace(description));
  std::vector<std::string> names;
  {
    VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
    VT_ASSIGN_OR_RETURN(names, personNameList(*conn, people));
  }
  std::string search = searchtext::Build(title, description, tags, names);
  VT_TRY(db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(
        tx.Exec("UPDATE photos SET title = ?, description = ?, galleryable = ?, search_text = ?, "
                "updated_at = datetime('now') WHERE id = ?",
                title, description, galleryable ? int64_t{1} : int64_t{0}, search, id));
    if (in.Tags) {
      // Links are replaced by delete-then-relink in the same transaction, so an empty vector
      // clears them all.
      VT_TRY(tx.Exec("DELETE FROM photo_tags WHERE photo_id = ?", id));
      VT_TRY(linkTags(tx, id, *in.Tags));
    }
    if (in.PersonIDs) {
      VT_TRY(tx.Exec("DELETE FROM photo_people WHERE photo_id = ?", id));
      VT_TRY(linkPeople(tx, id, *in.PersonIDs));
    }
    return {};
  }));
  return Get(ctx, id);
}

// Moves renditions between the privacy buckets in an order where every failure point can be
// recovered: copy to the new bucket, update the column, delete the old copies, then purge the CDN
// when the photo went private. Errors before the column update leave privacy unchanged. Errors
// after it are collected into one StorageCleanupError, even though the change is already
// committed.
Result<> Service::SetPrivacy(const Context& ctx, int64_t id, std::string_view privacy) {
  if (privacy != "public" && privacy != "private") return InvalidPrivacy(privacy);
  VT_ASSIGN_OR_RETURN(Photo p, Get(ctx, id));
  // Asking for the current privacy is a no-op with no storage work.
  if (p.Privacy == privacy) return {};
  // The previous value is kept for the old-bucket delete and for the error messages.
  const std::string old = p.Privacy;
  if (auto r = storage_.CopyAllRenditions(ctx, p.StorageKey, old, privacy); !r) {
    return Error::Wrap(
        r.error(),
        fmt::format("copy renditions to {} bucket (privacy unchanged, safe to retry)", privacy));
  }
  auto updated = db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(tx.Exec("UPDATE photos SET privacy = ?, updated_at = datetime('now') WHERE id = ?",
                   privacy, id));
    return {};
  });
  if (!updated) {
    return Error::Wrap(
        updated.error(),
        fmt::format("update privacy column (renditions already copied to {} bucket, safe to retry)",
                    privacy));
  }
  std::vector<Error> failures;
  // Failures from here on do not return early, so the purge is still attempted when this delete
  // fails.
  if (auto r = storage_.DeleteAllRenditions(ctx, p.StorageKey, old); !r) {
    // The message says how urgent the leftovers are: copies left in the public bucket can still be
    // reached.
    std::string consequence = old == "public"
                                  ? "they are STILL PUBLICLY REACHABLE at their public URLs "
                                    "until removed"
                                  : "orphaned, not user-visible, needs manual cleanup";
    failures.push_back(
        Error::Wrap(r.error(), fmt::format("privacy is now {} (correct), but failed to remove old "
                                           "{}-bucket copies — {}",
                                           privacy, old, consequence)));
  }
  // Only the public-to-private move purges the CDN entry for the key.
  if (old == "public" && privacy == "private") {
    if (auto r = storage_.PurgeCDN(ctx, p.StorageKey); !r) {
      failures.push_back(
          Error::Wrap(r.error(),
                      "photo is now private, but the Cloudflare purge failed — it may still be "
                      "served from cache until that entry naturally expires, retry the purge"));
    }
  }
  if (failures.empty()) return {};
  return StorageCleanupError(JoinErrors(failures));
}

// Re-renders from the stored original at the new angle, replaces only the thumb, medium and large
// renditions, then saves the rotation and new dimensions. If the purge for a public photo fails,
// the updated photo is still handed out through rotated, while the return value carries the
// StorageCleanupError.
Result<Photo> Service::Rotate(const Context& ctx, int64_t id, bool clockwise, Photo* rotated) {
  VT_ASSIGN_OR_RETURN(Photo p, Get(ctx, id));
  auto original = storage_.Open(ctx, p.StorageKey, p.Privacy, storage::kOriginal);
  if (!original) return Error::Wrap(original.error(), "open original");
  // The original's bytes are already loaded, so a missing checksum is filled in here; a failure is
  // only logged and the rotation goes on.
  if (auto r = EnsureChecksum(ctx, p, original->body); !r) {
    log::Info("Rotate: EnsureChecksum for photo {}: {}", id, r.error());
  }
  // Clockwise adds 90 and counter-clockwise adds 270 (the same as minus 90), which keeps the sum
  // non-negative before % 360. For example, 270 clockwise gives 360 % 360 = 0, and 0
  // counter-clockwise gives 270.
  const int rotation = static_cast<int>((p.Rotation + (clockwise ? 90 : 270)) % 360);
  // Each rotation starts from the original, not from an already rotated rendition.
  auto result = media::Process(original->body, rotation);
  if (!result) {
    return Error::Wrap(result.error(), fmt::format("reprocess original at rotation {}", rotation));
  }
  storage::Renditions renditions;
  // at() throws if processing produced no rendition of one of these sizes. The original object is
  // not in this set and stays as uploaded.
  for (storage::Size size : {storage::kThumb, storage::kMedium, storage::kLarge})
    renditions[size] = result->Renditions.at(size);
  if (auto r = storage_.ReplaceRenditions(ctx, p.StorageKey, p.Privacy, renditions); !r) {
    return Error::Wrap(r.error(), "replace renditions (rotation unchanged, safe to retry)");
  }
  auto saved = db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(tx.Exec(
        "UPDATE photos SET rotation = ?, width = ?, height = ?, updated_at = datetime('now') "
        "WHERE id = ?",
        int64_t{rotation}, int64_t{result->Width}, int64_t{result->Height}, id));
    return {};
  });
  if (!saved) {
    return Error::Wrap(saved.error(),
                       "renditions replaced but failed to save new rotation/dimensions — images "
                       "and DB row now disagree, retry");
  }
  // Reads the row again after the write, so the returned photo and the purge decision use the
  // stored values.
  VT_ASSIGN_OR_RETURN(Photo now, Get(ctx, id));
  if (now.Privacy == "public") {
    if (auto r = storage_.PurgeCDN(ctx, now.StorageKey); !r) {
      if (rotated) *rotated = now;
      return StorageCleanupError(
          Error::Wrap(r.error(),
                      "rotation saved, but the Cloudflare purge failed — old orientation may "
                      "still be served from cache until that entry naturally expires, retry the "
                      "purge"));
    }
  }
  if (rotated) *rotated = now;
  return now;
}

// Removes the row first, then the storage objects, then the CDN entry for public photos. Once the
// row is gone, later failures come back as StorageCleanupError, and a storage failure returns
// before the purge is tried.
Result<> Service::Delete(const Context& ctx, int64_t id) {
  // Get has to come first, because the storage key and privacy are gone once the row is deleted.
  VT_ASSIGN_OR_RETURN(Photo p, Get(ctx, id));
  auto removed = db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(tx.Exec("DELETE FROM photos WHERE id = ?", id));
    return {};
  });
  if (!removed) return Error::Wrap(removed.error(), "delete photo row");
  if (auto r = storage_.DeleteAllRenditions(ctx, p.StorageKey, p.Privacy); !r) {
    return StorageCleanupError(
        Error::Wrap(r.error(),
                    "photo deleted, but failed to remove its storage objects — "
                    "orphaned, not user-visible, needs manual cleanup"));
  }
  if (p.Privacy == "public") {
    if (auto r = storage_.PurgeCDN(ctx, p.StorageKey); !r) {
      return StorageCleanupError(
          Error::Wrap(r.error(),
                      "photo deleted, but Cloudflare purge failed — it may still be "
                      "servable from cache until that entry naturally expires"));
    }
  }
  return {};
}

}  // namespace vt::photos
