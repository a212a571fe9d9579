/*
 * Lists tags with the number of photos carrying each, counting only public photos when the caller
 * is not the owner, and deletes a tag by name inside a transaction the caller supplies. Delete
 * reads the affected photo ids before removing the tag, then hands them to searchtext::RebuildTx.
 */
#include "tags/tags.h"

#include "searchtext/searchtext.h"

namespace vt::tags {

Result<std::vector<Tag>> Service::List(const Context& ctx, bool owner, int64_t limit,
                                       int64_t offset) {
  // Out-of-range limits fall back to 500 rather than failing: 0, -1 and 2001 all list up to 500
  // tags.
  if (limit < 1 || limit > 2000) limit = 500;
  std::string sql =
      "SELECT t.name, COUNT(*) AS photo_count FROM tags t JOIN photo_tags pt ON pt.tag_id = t.id "
      "JOIN photos p ON p.id = pt.photo_id";
  // The filter applies before grouping, so a visitor's counts cover public photos only, and a tag
  // carried only by private photos drops out; the inner joins already leave out tags with no
  // photos.
  if (!owner) sql += " WHERE p.privacy = 'public'";
  sql += " GROUP BY t.id, t.name ORDER BY photo_count DESC, t.name ASC LIMIT ? OFFSET ?";
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt stmt, conn->Query(sql, limit, offset));
  std::vector<Tag> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) break;
    out.push_back({stmt.Text(0), stmt.Int64(1)});
  }
  return out;
}

Result<> Delete(const Context& ctx, db::Tx& tx, const std::string& name) {
  // The ids must be collected before the DELETE, since once the tag row is gone this join finds
  // nothing to rebuild.
  VT_ASSIGN_OR_RETURN(std::vector<int64_t> ids,
                      searchtext::PhotoIDs(ctx, tx,
                                           "SELECT pt.photo_id FROM photo_tags pt JOIN tags t ON "
                                           "t.id = pt.tag_id WHERE t.name = ?",
                                           name));
  VT_TRY(tx.Exec("DELETE FROM tags WHERE name = ?", name));
  return searchtext::RebuildTx(ctx, tx, ids);
}

}  // namespace vt::tags
