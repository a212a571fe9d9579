/*
 * Stores and reads people records. Reads acquire a pooled read connection, and writes run as
 * Writer jobs inside a transaction. EffectivePrimary builds a SQL expression that refers to an
 * outer people alias p; List and EffectivePrimaryPhotoID embed it to pick the primary photo this
 * viewer may see. Create and Update read the row back through Get once the write has committed.
 * Renames and deletions gather the person's photo ids and rebuild those photos' search text in the
 * same transaction. Unique-constraint failures become kErrDuplicateName by matching the error
 * text.
 */
#include "people/people.h"

#include <fmt/format.h>

#include "searchtext/searchtext.h"

namespace vt::people {
namespace {

// The explicit primary photo when the viewer may see it, else the newest
// visible photo of the person, else none.
std::string EffectivePrimary(bool owner) {
  // The {0} placeholder puts the same privacy filter into both subqueries. For owners it is empty,
  // so private photos count too. Photos with a NULL taken_at sort after dated ones in the DESC
  // order, as the tests expect.
  const char* v = owner ? "" : " AND ph.privacy = 'public'";
  return fmt::format(
      "COALESCE((SELECT ph.id FROM photos ph WHERE ph.id = p.primary_photo_id{0}), (SELECT ph.id "
      "FROM photo_people pp2 JOIN photos ph ON ph.id = pp2.photo_id WHERE pp2.person_id = p.id{0} "
      "ORDER BY ph.taken_at DESC, ph.id DESC LIMIT 1))",
      v);
}

// Both a NULL column and text that does not parse give kZeroTime.
SysSeconds Time(const db::Stmt& s, int col) {
  if (s.IsNull(col)) return kZeroTime;
  auto t = ParseDBTime(s.Text(col));
  return t ? *t : kZeroTime;
}

// id, name, primary_photo_id, created_at, updated_at [, count, effective id]
Person scanPerson(const db::Stmt& s, bool with_counts) {
  // The column indexes must match the order of every SELECT that feeds this; columns 5 and 6 are
  // read only with with_counts.
  Person p;
  p.ID = s.Int64(0);
  p.Name = s.Text(1);
  p.PrimaryPhotoID = s.OptInt64(2);
  p.CreatedAt = Time(s, 3);
  p.UpdatedAt = Time(s, 4);
  if (with_counts) {
    p.PhotoCount = s.Int64(5);
    p.EffectivePrimaryPhotoID = s.OptInt64(6);
  }
  return p;
}

Result<std::vector<int64_t>> PersonPhotos(const Context& ctx, db::Tx& tx, int64_t id) {
  // This runs on the caller's transaction, so it sees the links as they stand before a delete
  // removes them.
  return searchtext::PhotoIDs(ctx, tx, "SELECT photo_id FROM photo_people WHERE person_id = ?", id);
}

Error MapUnique(const Error& err) {
  if (isUniqueConstraintError(err)) return kErrDuplicateName;
  return err;
}

}  // namespace

bool isUniqueConstraintError(const Error& err) {
  // The result depends on the database's error text containing this phrase.
  return err.Message().find("UNIQUE constraint failed") != std::string::npos;
}

Result<Person> Service::Get(const Context& ctx, int64_t id) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt s, conn->Query("SELECT id, name, primary_photo_id, created_at, "
                                              "updated_at FROM people WHERE id = ?",
                                              id));
  VT_ASSIGN_OR_RETURN(bool found, s.Step());
  if (!found) return kErrNotFound;
  return scanPerson(s, false);
}

Result<std::vector<Person>> Service::List(const Context& ctx, bool owner, int64_t limit,
                                          int64_t offset) {
  // A limit out of range is replaced by 500, not capped: 2001 gives 500, not 2000.
  if (limit < 1 || limit > 2000) limit = 500;
  // The owner query uses a LEFT JOIN so people without photos still appear, and COUNT(pp.photo_id)
  // skips the NULL row, giving 0. The public query inner-joins only public photos, so people with
  // no public photo are left out and only public photos are counted. Sorting by name puts capitals
  // first, as the tests show.
  std::string sql =
      owner ? "SELECT p.id, p.name, p.primary_photo_id, p.created_at, p.updated_at, "
              "COUNT(pp.photo_id), " +
                  EffectivePrimary(true) +
                  " FROM people p LEFT JOIN photo_people pp ON pp.person_id = p.id GROUP BY p.id "
                  "ORDER BY p.name ASC LIMIT ? OFFSET ?"
            : "SELECT p.id, p.name, p.primary_photo_id, p.created_at, p.updated_at, COUNT(*), " +
                  EffectivePrimary(false) +
                  " FROM people p JOIN photo_people pp ON pp.person_id = p.id JOIN photos ph ON "
                  "ph.id = pp.photo_id WHERE ph.privacy = 'public' GROUP BY p.id ORDER BY p.name "
                  "ASC LIMIT ? OFFSET ?";
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt s, conn->Query(sql, limit, offset));
  std::vector<Person> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back(scanPerson(s, true));
  }
  return out;
}

Result<Person> Service::Create(const Context& ctx, const std::string& name) {
  int64_t id = 0;
  auto r = db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_ASSIGN_OR_RETURN(db::ExecResult res, tx.Exec("INSERT INTO people (name) VALUES (?)", name));
    // id is set inside the job and read after it commits, so Get sees the new row.
    id = res.last_insert_id;
    return {};
  });
  if (!r) return MapUnique(r.error());
  return Get(ctx, id);
}

Result<Person> Service::Update(const Context& ctx, int64_t id,
                               const std::optional<std::string>& name) {
  // Get runs first so an unknown id returns kErrNotFound before any write, and it supplies the
  // kept name when name is nullopt.
  VT_ASSIGN_OR_RETURN(Person current, Get(ctx, id));
  const std::string new_name = name.value_or(current.Name);
  auto r = db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // updated_at is touched even when the name stays the same.
    VT_TRY(tx.Exec("UPDATE people SET name = ?, updated_at = datetime('now') WHERE id = ?",
                   new_name, id));
    // The search text is rebuilt only when the name actually changes.
    if (new_name == current.Name) return {};
    VT_ASSIGN_OR_RETURN(std::vector<int64_t> photos, PersonPhotos(ctx, tx, id));
    return searchtext::RebuildTx(ctx, tx, photos);
  });
  if (!r) return MapUnique(r.error());
  return Get(ctx, id);
}

Result<std::optional<int64_t>> Service::EffectivePrimaryPhotoID(const Context& ctx, int64_t id,
                                                                bool owner) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(
      db::Stmt s,
      conn->Query("SELECT " + EffectivePrimary(owner) + " FROM people p WHERE p.id = ?", id));
  VT_ASSIGN_OR_RETURN(bool found, s.Step());
  // An unknown person gives kErrNotFound; a known person with no visible photo gives nullopt.
  if (!found) return kErrNotFound;
  return s.OptInt64(0);
}

Result<std::vector<SitemapEntry>> Service::ListPublicForSitemap(const Context& ctx) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt s,
                      conn->Query("SELECT DISTINCT p.id, p.updated_at FROM people p JOIN "
                                  "photo_people pp ON pp.person_id = p.id JOIN photos ph ON ph.id "
                                  "= pp.photo_id WHERE ph.privacy = 'public' ORDER BY p.id ASC"));
  std::vector<SitemapEntry> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back({s.Int64(0), s.Text(1)});
  }
  return out;
}

Result<> Service::Delete(const Context& ctx, int64_t id) {
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // Photo ids are gathered before the DELETE because afterwards the person's photo_people rows
    // are gone, as the tests expect. An unknown id deletes nothing and still succeeds.
    VT_ASSIGN_OR_RETURN(std::vector<int64_t> photos, PersonPhotos(ctx, tx, id));
    VT_TRY(tx.Exec("DELETE FROM people WHERE id = ?", id));
    return searchtext::RebuildTx(ctx, tx, photos);
  });
}

Result<> Service::SetPrimaryPhoto(const Context& ctx, int64_t id, std::optional<int64_t> photo_id) {
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // When the photo is missing, the failure carries kErrPrimaryPhotoMissing with the id appended;
    // the test expects "primary photo does not exist: 77". A nullopt photo_id passes here and
    // clears the primary photo.
    VT_TRY(db::RequirePhoto(ctx, tx, photo_id, kErrPrimaryPhotoMissing));
    // The number of affected rows is not checked, so an unknown person id still succeeds.
    VT_TRY(tx.Exec("UPDATE people SET primary_photo_id = ? WHERE id = ?", photo_id, id));
    return {};
  });
}

}  // namespace vt::people
