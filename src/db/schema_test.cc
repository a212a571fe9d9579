// Pins the schema a new database file gets: tables, columns in order,
// defaults, keys, constraints and indexes. A migration that changes any of
// these must change this file too.
#include <gtest/gtest.h>

#include <map>

#include "base/log.h"
#include "base/testutil.h"
#include "db/db.h"

namespace vt::db {
namespace {

// A fresh, fully migrated database is opened for each test, and one read connection is kept for
// every query. Members are destroyed in reverse order, so the connection handle goes first, then
// the DB, then its directory.
class SchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
    auto db = DB::Open(dir_.File("photos.db"));
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::move(*db);
    auto conn = db_->Read().Acquire(Context::Background());
    ASSERT_TRUE(conn);
    // The handle is kept in an optional so that it is only constructed once Acquire has succeeded.
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }

  // Rows of a query, each row's columns joined with "|" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = (*conn_)->Query(sql);
    EXPECT_TRUE(stmt) << sql;
    // If prepare fails, the empty result makes the caller's comparison fail with a readable diff
    // instead of the test stepping a missing statement.
    if (!stmt) return out;
    while (stmt->Step().value()) {
      std::string row;
      for (int i = 0; i < stmt->ColumnCount(); ++i) {
        if (i > 0) row += "|";
        // Empty strings show as nothing between separators; for example, the seeded settings row
        // begins "1|classic|||NULL".
        row += stmt->IsNull(i) ? "NULL" : stmt->Text(i);
      }
      out.push_back(row);
    }
    return out;
  }

  testutil::TempDir dir_;
  std::unique_ptr<DB> db_;
  std::optional<Pool::Handle> conn_;
};

using Lines = std::vector<std::string>;

TEST_F(SchemaTest, TablesAndColumns) {
  // sqlite_sequence appears because SQLite creates it for tables declared with AUTOINCREMENT.
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Lines{"admin_user", "album_photos", "albums", "page_views", "people", "photo_people",
                   "photo_tags", "photo_views", "photos", "schema_version", "site_settings",
                   "sqlite_sequence", "tags"}));

  // name|type|notnull|default|pk position
  const std::map<std::string, Lines> want = {
      {"admin_user",
       {"id|INTEGER|0|NULL|1", "username|TEXT|1|NULL|0", "password_hash|TEXT|1|NULL|0",
        "session_epoch|INTEGER|1|0|0", "created_at|TEXT|1|datetime('now')|0",
        "updated_at|TEXT|1|datetime('now')|0"}},
      {"photos",
       {"id|INTEGER|0|NULL|1",
        "flickr_id|TEXT|0|NULL|0",
        "title|TEXT|1|''|0",
        "description|TEXT|1|''|0",
        "taken_at|TEXT|0|NULL|0",
        "imported_at|TEXT|0|NULL|0",
        "uploaded_at|TEXT|1|datetime('now')|0",
        "privacy|TEXT|1|'private'|0",
        "width|INTEGER|0|NULL|0",
        "height|INTEGER|0|NULL|0",
        "orig_filename|TEXT|0|NULL|0",
        "mime_type|TEXT|0|NULL|0",
        "byte_size|INTEGER|0|NULL|0",
        "storage_key|TEXT|1|NULL|0",
        "camera_make|TEXT|0|NULL|0",
        "camera_model|TEXT|0|NULL|0",
        "lens|TEXT|0|NULL|0",
        "focal_length|TEXT|0|NULL|0",
        "aperture|TEXT|0|NULL|0",
        "shutter_speed|TEXT|0|NULL|0",
        "iso|INTEGER|0|NULL|0",
        "lat|REAL|0|NULL|0",
        "lon|REAL|0|NULL|0",
        "geo_accuracy|INTEGER|0|NULL|0",
        "flickr_view_count|INTEGER|0|NULL|0",
        "flickr_fave_count|INTEGER|0|NULL|0",
        "license|TEXT|0|NULL|0",
        "search_text|TEXT|1|''|0",
        "created_at|TEXT|1|datetime('now')|0",
        "updated_at|TEXT|1|datetime('now')|0",
        "flickr_comment_count|INTEGER|0|NULL|0",
        "safety|TEXT|0|NULL|0",
        "rotation|INTEGER|1|0|0",
        "galleryable|BOOLEAN|1|1|0",
        "camera_make_raw|TEXT|0|NULL|0",
        "camera_model_raw|TEXT|0|NULL|0",
        "lens_raw|TEXT|0|NULL|0",
        "checksum|TEXT|0|NULL|0",
        "view_count|INTEGER|1|0|0"}},
      {"albums",
       {"id|INTEGER|0|NULL|1", "flickr_id|TEXT|0|NULL|0", "title|TEXT|1|NULL|0",
        "description|TEXT|1|''|0", "cover_photo_id|INTEGER|0|NULL|0", "privacy|TEXT|1|'private'|0",
        "flickr_view_count|INTEGER|0|NULL|0", "created_at|TEXT|1|datetime('now')|0",
        "updated_at|TEXT|1|datetime('now')|0", "flickr_created_at|TEXT|0|NULL|0",
        "flickr_updated_at|TEXT|0|NULL|0"}},
      {"album_photos",
       {"album_id|INTEGER|1|NULL|1", "photo_id|INTEGER|1|NULL|2", "position|INTEGER|1|NULL|0"}},
      {"tags", {"id|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0"}},
      {"photo_tags", {"photo_id|INTEGER|1|NULL|1", "tag_id|INTEGER|1|NULL|2"}},
      {"people",
       {"id|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0", "primary_photo_id|INTEGER|0|NULL|0",
        "created_at|TEXT|1|datetime('now')|0", "updated_at|TEXT|1|datetime('now')|0"}},
      {"photo_people", {"photo_id|INTEGER|1|NULL|1", "person_id|INTEGER|1|NULL|2"}},
      {"photo_views",
       {"id|INTEGER|0|NULL|1", "photo_id|INTEGER|1|NULL|0", "viewed_at|TEXT|1|datetime('now')|0",
        "viewer_hash|TEXT|1|NULL|0"}},
      {"page_views",
       {"id|INTEGER|0|NULL|1", "page_type|TEXT|1|NULL|0", "entity_key|TEXT|1|''|0",
        "viewed_at|TEXT|1|datetime('now')|0", "viewer_hash|TEXT|1|NULL|0"}},
      {"site_settings",
       {"id|INTEGER|0|NULL|1", "style|TEXT|1|'classic'|0", "created_at|TEXT|1|datetime('now')|0",
        "updated_at|TEXT|1|datetime('now')|0", "donation_url|TEXT|1|''|0", "about_bio|TEXT|1|''|0",
        "about_photo_id|INTEGER|0|NULL|0", "mastodon_url|TEXT|1|''|0", "pixelfed_url|TEXT|1|''|0",
        "tessivo_url|TEXT|1|''|0", "default_upload_privacy|TEXT|1|'public'|0",
        "auto_update_mode|TEXT|1|''|0", "auto_update_time|TEXT|1|'03:00'|0"}},
      {"schema_version",
       {"id|INTEGER|0|NULL|1", "version_id|INTEGER|1|NULL|0", "is_applied|INTEGER|1|NULL|0",
        "tstamp|TIMESTAMP|0|datetime('now')|0"}},
  };
  // Rows are ordered by cid, which is declaration order. Defaults are compared as the SQL text
  // stored in the schema, so quotes and datetime('now') appear literally.
  for (const auto& [table, columns] : want) {
    EXPECT_EQ(Rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                   table + "') ORDER BY cid"),
              columns)
        << table;
  }
}

TEST_F(SchemaTest, ForeignKeysAndUniqueConstraints) {
  // Each foreign key is listed by table and source column with its delete action: CASCADE for link
  // and view rows, SET NULL for optional single references.
  EXPECT_EQ(
      Rows("SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete "
           "FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
           "WHERE m.type = 'table' ORDER BY m.name, f.\"from\""),
      (Lines{"album_photos|album_id|albums|id|CASCADE", "album_photos|photo_id|photos|id|CASCADE",
             "albums|cover_photo_id|photos|id|SET NULL",
             "people|primary_photo_id|photos|id|SET NULL",
             "photo_people|person_id|people|id|CASCADE", "photo_people|photo_id|photos|id|CASCADE",
             "photo_tags|photo_id|photos|id|CASCADE", "photo_tags|tag_id|tags|id|CASCADE",
             "photo_views|photo_id|photos|id|CASCADE",
             "site_settings|about_photo_id|photos|id|SET NULL"}));
  // origin 'u' selects only indexes created by UNIQUE column constraints. The two dedupe indexes
  // are made with CREATE UNIQUE INDEX, so they are excluded here and pinned in Indexes instead.
  EXPECT_EQ(Rows("SELECT m.name, ii.name FROM sqlite_master m, pragma_index_list(m.name) il, "
                 "pragma_index_info(il.name) ii WHERE m.type = 'table' AND il.origin = 'u' "
                 "ORDER BY m.name"),
            (Lines{"albums|flickr_id", "people|name", "photos|flickr_id", "tags|name"}));
}

TEST_F(SchemaTest, CheckConstraintsRejectBadValues) {
  // Photo 1 is inserted first so that the rotation UPDATE touches a row; on an empty table the
  // UPDATE would succeed whatever the CHECK says.
  ASSERT_TRUE(db_->Writer().Do(Context::Background(), [](Tx& tx) -> Result<> {
    return tx.ExecScript("INSERT INTO photos (id, storage_key) VALUES (1, 'k')");
  }));
  const char* rejected[] = {
      "INSERT INTO admin_user (id, username, password_hash) VALUES (2, 'u', 'h')",
      "INSERT INTO photos (storage_key, privacy) VALUES ('k', 'secret')",
      "INSERT INTO photos (privacy) VALUES ('public')",
      "UPDATE photos SET rotation = 45",
      "INSERT INTO albums (title, privacy) VALUES ('a', 'hidden')",
      "INSERT INTO albums (description) VALUES ('no title')",
      "INSERT INTO site_settings (id) VALUES (2)",
      "UPDATE site_settings SET style = 'neon'",
      "UPDATE site_settings SET default_upload_privacy = 'friends'",
      "UPDATE site_settings SET auto_update_mode = 'sometimes'",
      "INSERT INTO photo_tags VALUES (1, 99)",
  };
  // Each statement runs as its own job, so one rejection rolls back only that statement. The last
  // statement fails on its foreign key because tag 99 does not exist.
  for (const char* sql : rejected) {
    auto r = db_->Writer().Do(Context::Background(),
                              [&](Tx& tx) -> Result<> { return tx.ExecScript(sql); });
    ASSERT_FALSE(r) << sql;
    EXPECT_TRUE(IsConstraintError(r.error())) << sql << ": " << r.error().Message();
  }
  // These accepted values show that the checks limit columns to a set of values rather than
  // rejecting every change: a rotation of 270 passes where 45 fails.
  for (const char* sql : {"UPDATE photos SET rotation = 270",
                          "UPDATE site_settings SET "
                          "style = 'bold', auto_update_mode = 'scheduled'"}) {
    EXPECT_TRUE(db_->Writer().Do(Context::Background(), [&](Tx& tx) -> Result<> {
      return tx.ExecScript(sql);
    })) << sql;
  }
}

TEST_F(SchemaTest, Indexes) {
  // sql IS NOT NULL leaves out the automatic indexes behind primary keys and UNIQUE constraints,
  // which have no SQL text. The view_count index is partial and covers only rows with views.
  EXPECT_EQ(
      Rows("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
           "ORDER BY name"),
      (Lines{
          "idx_album_photos_album_position|album_photos|CREATE INDEX "
          "idx_album_photos_album_position ON album_photos(album_id, position)",
          "idx_album_photos_photo|album_photos|CREATE INDEX idx_album_photos_photo ON "
          "album_photos(photo_id)",
          "idx_page_views_dedupe|page_views|CREATE UNIQUE INDEX idx_page_views_dedupe ON "
          "page_views(page_type, entity_key, viewer_hash, date(viewed_at))",
          "idx_page_views_type_key_time|page_views|CREATE INDEX idx_page_views_type_key_time ON "
          "page_views(page_type, entity_key, viewed_at)",
          "idx_page_views_type_time|page_views|CREATE INDEX idx_page_views_type_time ON "
          "page_views(page_type, viewed_at)",
          "idx_photo_people_person|photo_people|CREATE INDEX idx_photo_people_person ON "
          "photo_people(person_id)",
          "idx_photo_tags_tag|photo_tags|CREATE INDEX idx_photo_tags_tag ON photo_tags(tag_id)",
          "idx_photo_views_dedupe|photo_views|CREATE UNIQUE INDEX idx_photo_views_dedupe ON "
          "photo_views(photo_id, viewer_hash, date(viewed_at))",
          "idx_photo_views_photo_time|photo_views|CREATE INDEX idx_photo_views_photo_time ON "
          "photo_views(photo_id, viewed_at)",
          "idx_photo_views_time|photo_views|CREATE INDEX idx_photo_views_time ON "
          "photo_views(viewed_at, photo_id)",
          "idx_photos_camera|photos|CREATE INDEX idx_photos_camera ON photos(camera_make, "
          "camera_model, taken_at DESC)",
          "idx_photos_checksum|photos|CREATE INDEX idx_photos_checksum ON photos(checksum)",
          "idx_photos_lat_lon|photos|CREATE INDEX idx_photos_lat_lon ON photos(lat, lon)",
          "idx_photos_privacy_taken|photos|CREATE INDEX idx_photos_privacy_taken ON "
          "photos(privacy, taken_at DESC, id DESC)",
          "idx_photos_taken|photos|CREATE INDEX idx_photos_taken ON photos(taken_at DESC, id DESC)",
          "idx_photos_view_count|photos|CREATE INDEX idx_photos_view_count ON photos(view_count "
          "DESC, id DESC) WHERE view_count > 0",
      }));
}

TEST_F(SchemaTest, VersionRowsAndSeed) {
  // One applied row exists for each version from 0 to 19, in id order, so every migration was
  // recorded once and in sequence.
  EXPECT_EQ(Rows("SELECT group_concat(version_id, ',') FROM "
                 "(SELECT version_id FROM schema_version WHERE is_applied = 1 ORDER BY id)"),
            Lines{"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19"});
  // Every column of the seeded row is at its default; a created_at length of 19 matches
  // datetime('now')'s "YYYY-MM-DD HH:MM:SS" form.
  EXPECT_EQ(Rows("SELECT id, style, donation_url, about_bio, about_photo_id, mastodon_url, "
                 "pixelfed_url, tessivo_url, default_upload_privacy, auto_update_mode, "
                 "auto_update_time, length(created_at) FROM site_settings"),
            Lines{"1|classic|||NULL||||public||03:00|19"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM admin_user"), Lines{"0"});
}

TEST_F(SchemaTest, ListQueriesUseTheTakenIndexes) {
  // The plan rows are joined into one text, and each check only looks for the index name somewhere
  // in it.
  auto plan = [&](const std::string& sql) {
    std::string all;
    for (const auto& r : Rows("EXPLAIN QUERY PLAN " + sql)) all += r + "\n";
    return all;
  };
  EXPECT_NE(plan("SELECT id FROM photos WHERE privacy = 'public' ORDER BY taken_at DESC, id DESC "
                 "LIMIT 50")
                .find("idx_photos_privacy_taken"),
            std::string::npos);
  EXPECT_NE(plan("SELECT id FROM photos ORDER BY taken_at DESC, id DESC LIMIT 50")
                .find("idx_photos_taken"),
            std::string::npos);
  // The query repeats the partial index's WHERE view_count > 0; without that condition the planner
  // could not use the partial index.
  EXPECT_NE(plan("SELECT id FROM photos WHERE view_count > 0 ORDER BY view_count DESC, id DESC "
                 "LIMIT 10")
                .find("idx_photos_view_count"),
            std::string::npos);
}

}  // namespace
}  // namespace vt::db
