/*
 * Drives the App's sitemap and robots.txt routes through App::Handle directly, without a socket,
 * against a temporary database seeded with SQL. The fixture builds the services on one DB, and
 * Make assembles an App with or without a UI handler. The tests check element counts, exact
 * bodies, XML escaping, URL encoding, and that private or rarely used rows are left out.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"
#include "http/app.h"
#include "photos/testing.h"

namespace vt::http {
namespace {

const Context kCtx = Context::Background();

class SitemapTest : public testing::Test {
 protected:
  void SetUp() override {
    // Silences logging during each test. TearDown restores the default sink.
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    auth_ = std::make_unique<auth::Service>(std::string(32, 's'), *db_);
    photos_ = std::make_unique<photos::Service>(*db_, store_);
    albums_ = std::make_unique<albums::Service>(*db_);
    people_ = std::make_unique<people::Service>(*db_);
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  App Make(bool ui) {
    Deps d;
    d.DB = db_.get();
    d.Auth = auth_.get();
    d.Photos = photos_.get();
    d.Albums = albums_.get();
    d.People = people_.get();
    // The trailing slashes are deliberate. The index test checks that no "//sitemap" appears, so
    // links must not double the slash.
    d.WebOrigin = "https://photos.test//";
    // Only an App with a UI serves robots.txt, as the last test checks.
    if (ui) d.UI = [](Request&) { return Response{.body = "<html>"}; };
    return App(std::move(d));
  }
  Response Get(App& app, const std::string& path) {
    Request r;
    r.method = "GET";
    r.target = path;
    // Fills the path from the target, as Dispatch does for real requests.
    ParseTarget(r);
    r.received = std::chrono::steady_clock::now();
    return app.Handle(r);
  }
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }
  // The recursive query always yields at least one row, so a count of 0 first inserts one public
  // photo and then deletes it. For example, Photos(50001) leaves 50001 public photos and one
  // private one.
  void Photos(int public_count) {
    ASSERT_TRUE(Exec(fmt::format(
        "DELETE FROM photos; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
        "i < {}) INSERT INTO photos (storage_key, privacy) SELECT 'k' || i, 'public' FROM n;"
        "INSERT INTO photos (storage_key, privacy) VALUES ('p', 'private');",
        std::max(public_count, 1))));
    if (public_count == 0) {
      ASSERT_TRUE(Exec("DELETE FROM photos WHERE privacy = 'public'"));
    }
  }
  static int Count(const std::string& s, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping occurrences are counted too.
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }

  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  testutil::URLOnlyStorer store_;
  std::unique_ptr<auth::Service> auth_;
  std::unique_ptr<photos::Service> photos_;
  std::unique_ptr<albums::Service> albums_;
  std::unique_ptr<people::Service> people_;
};

TEST_F(SitemapTest, IndexPagesFollowThePublicPhotoCount) {
  App app = Make(false);
  // Each pair is a public photo count and its number of photo pages: 0 gives 0, 50000 gives 1, and
  // 50001 gives 2. The index always lists five other sitemaps on top.
  for (auto [n, pages] : std::vector<std::pair<int, int>>{{0, 0}, {50000, 1}, {50001, 2}}) {
    // Photos deletes every photo first, so each round starts from its own count.
    Photos(n);
    Response r = Get(app, "/sitemap.xml");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(*r.Find("Content-Type"), "application/xml; charset=utf-8");
    EXPECT_EQ(*r.Find("Cache-Control"), "public, max-age=3600");
    EXPECT_EQ(Count(r.body, "<sitemap>"), 5 + pages) << n;
    EXPECT_EQ(r.body.find("//sitemap"), std::string::npos) << "no double slash";
  }
  // After the loop the database holds 50001 public photos, so the index lists page 2.
  Response r = Get(app, "/sitemap.xml");
  EXPECT_TRUE(r.body.starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
      "  <sitemap>\n    <loc>https://photos.test/sitemap-static.xml</loc>\n  </sitemap>\n"))
      << r.body;
  EXPECT_NE(r.body.find("<loc>https://photos.test/sitemap-photos/2.xml</loc>"), std::string::npos);
}

TEST_F(SitemapTest, PhotoPagesAndBadPageNumbers) {
  // Photo 1 checks XML escaping of the title and a lastmod date cut from a timestamp. Photo 2 has
  // an empty title and an unparseable updated_at, so it gets neither title nor lastmod. Private
  // photo 3 must not appear.
  ASSERT_TRUE(
      Exec("INSERT INTO photos (id, storage_key, privacy, title, updated_at) VALUES "
           "(1, 'k1', 'public', 'Sun & <Sea>', '2024-05-06 07:08:09'),"
           "(2, 'k2', 'public', '', 'garbage'), (3, 'k3', 'private', 'x', '2024-01-01 00:00:00')"));
  App app = Make(false);
  Response r = Get(app, "/sitemap-photos/1.xml");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
      "xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\">\n"
      "  <url>\n    <loc>https://photos.test/photos/1</loc>\n    <lastmod>2024-05-06</lastmod>\n"
      "    <image:image>\n      <image:loc>https://img.test/k1/large.webp</image:loc>\n"
      "      <image:title>Sun &amp; &lt;Sea&gt;</image:title>\n    </image:image>\n  </url>\n"
      "  <url>\n    <loc>https://photos.test/photos/2</loc>\n"
      "    <image:image>\n      <image:loc>https://img.test/k2/large.webp</image:loc>\n"
      "    </image:image>\n  </url>\n"
      "</urlset>");
  // The ".xml" suffix is optional: the same page answers without it.
  EXPECT_EQ(Get(app, "/sitemap-photos/1").body, r.body);
  // A page past the last photo gives an empty urlset, not an error.
  EXPECT_EQ(Count(Get(app, "/sitemap-photos/2.xml").body, "<url>"), 0) << "past the end: empty";
  for (const char* bad :
       {"/sitemap-photos/0.xml", "/sitemap-photos/-1", "/sitemap-photos/abc.xml"}) {
    Response b = Get(app, bad);
    EXPECT_EQ(b.status, 400) << bad;
    EXPECT_EQ(b.body, R"({"error":"invalid page"})");
  }
}

TEST_F(SitemapTest, CollectionsTagsCamerasAndRobots) {
  // Tag 1 is on five public photos and tag 2 on four public photos plus one private. Camera
  // Canon's model has a slash that must be encoded, and Leica appears only on a private photo.
  // Album 8 and person 2 are reachable only through private rows.
  std::string sql =
      "INSERT INTO photos (id, storage_key, privacy, camera_make, camera_model) VALUES "
      "(1, 'k', 'public', 'Canon', 'EOS R5/II'), (2, 'k', 'public', '', ''), (3, 'k', 'public', "
      "'', ''),"
      "(4, 'k', 'public', '', ''), (5, 'k', 'public', '', ''), (6, 'k', 'private', 'Leica', 'M');"
      "INSERT INTO tags (id, name) VALUES (1, 'black & white'), (2, 'four');"
      "INSERT INTO photo_tags VALUES (1, 1), (2, 1), (3, 1), (4, 1), (5, 1), (1, 2), (2, 2), (3, "
      "2), (4, 2), (6, 2);"
      "INSERT INTO albums (id, title, privacy, updated_at) VALUES (7, 'a', 'public', '2024-02-03 "
      "00:00:00'), (8, 'b', 'private', '2024-02-03 00:00:00');"
      "INSERT INTO people (id, name) VALUES (1, 'Public'), (2, 'Private');"
      "INSERT INTO photo_people VALUES (1, 1), (6, 2);";
  ASSERT_TRUE(Exec(sql));
  App app = Make(false);
  std::string tags = Get(app, "/sitemap-tags.xml").body;
  EXPECT_NE(tags.find("<loc>https://photos.test/tags/black%20&amp;%20white</loc>"),
            std::string::npos)
      << tags;
  EXPECT_EQ(tags.find("four"), std::string::npos) << "four public photos are not enough";
  EXPECT_EQ(tags.find("xmlns:image"), std::string::npos);
  std::string cams = Get(app, "/sitemap-cameras.xml").body;
  EXPECT_NE(cams.find("<loc>https://photos.test/cameras/Canon/EOS%20R5%2FII</loc>"),
            std::string::npos)
      << cams;
  EXPECT_EQ(cams.find("Leica"), std::string::npos);
  std::string albums = Get(app, "/sitemap-albums.xml").body;
  EXPECT_NE(
      albums.find("<loc>https://photos.test/albums/7</loc>\n    <lastmod>2024-02-03</lastmod>"),
      std::string::npos);
  EXPECT_EQ(albums.find("/albums/8"), std::string::npos);
  std::string people = Get(app, "/sitemap-people.xml").body;
  EXPECT_NE(people.find("/people/1</loc>"), std::string::npos);
  EXPECT_EQ(people.find("/people/2</loc>"), std::string::npos);
  // The static sitemap lists a fixed set of eight pages.
  EXPECT_EQ(Count(Get(app, "/sitemap-static.xml").body, "<url>"), 8);

  // An App without a UI has no robots.txt route, so the request falls through to 404.
  EXPECT_EQ(Get(app, "/robots.txt").status, 404) << "no front end, no robots.txt";
  App with_ui = Make(true);
  Response robots = Get(with_ui, "/robots.txt");
  EXPECT_EQ(*robots.Find("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(
      robots.body,
      "User-agent: *\nAllow: /\nDisallow: /login\nDisallow: /upload\nDisallow: /settings\n"
      "Disallow: /duplicates\nDisallow: /traffic\nSitemap: https://photos.test/sitemap.xml\n");
}

}  // namespace
}  // namespace vt::http
