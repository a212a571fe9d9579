/*
 * Exercises the App's photo, album, people, tag, settings, popularity and traffic routes end to
 * end against a real database in a temporary directory. PhotoHandlersTest wires services into an
 * App and passes each request through ParseTarget straight to App::Handle. A request goes in as a
 * visitor, or as the owner when it carries the session cookie. SettingsHandlersTest adds the
 * remaining services and a clock the tests can move. Tests seed rows with SQL, then check status
 * codes, exact bodies or parsed JSON, and read counters back from the database to see what a
 * request recorded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/testutil.h"
#include "http/app.h"
#include "http/photo_dto.h"
#include "photos/testing.h"

namespace vt::http {
namespace {

// A context for the database and auth calls that tests make outside a request.
const Context kCtx = Context::Background();
// Sent as User-Agent by default; passing an empty ua to Call sends no User-Agent header at all.
constexpr const char* kUA = "Mozilla/5.0 Firefox/140.0";

class PhotoHandlersTest : public testing::Test {
 protected:
  void SetUp() override {
    // Log output is discarded during tests, including the error logged for the 500 in
    // ListAndGalleryAnswers; TearDown restores the default sink.
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    auth_ = std::make_unique<auth::Service>(std::string(32, 's'), *db_);
    photos_ = std::make_unique<photos::Service>(*db_, store_);
    views_ = std::make_unique<views::Service>(*db_, views::deriveViewerHashKey("k"));
    // Only Auth, Photos and Views are wired here; the derived fixture builds a second App with
    // every dependency.
    Deps d;
    d.Auth = auth_.get();
    d.Photos = photos_.get();
    d.Views = views_.get();
    d.WebOrigin = "http://localhost:5173";
    app_ = std::make_unique<App>(std::move(d));
    // Photo 1 is public with no Flickr count and photo 2 is private with 40 Flickr views; most
    // tests below build on these two rows.
    ASSERT_TRUE(db_->Writer().Do(kCtx, [](db::Tx& tx) {
      return tx.ExecScript(
          "INSERT INTO photos (id, storage_key, title, privacy, flickr_view_count) VALUES "
          "(1, 'k1', 'Open', 'public', NULL), (2, 'k2', 'Hidden', 'private', 40);");
    }));
    ASSERT_TRUE(auth_->SetPassword(kCtx, "owner", "password1"));
    // IssueSession yields a pair whose first element is the token; the cookie carries it under
    // photos_session, which is what lets Call act as the owner.
    owner_cookie_ = "photos_session=" + auth_->IssueSession(kCtx).value().first;
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }

  // Builds the Request the server would hand over. ParseTarget splits target into path and query,
  // Content-Type is JSON only when there is a body, and owner adds the session cookie. The answer
  // comes back synchronously from App::Handle.
  Response Call(std::string method, std::string path, std::string body = "", bool owner = false,
                std::string ua = kUA) {
    Request r;
    r.method = std::move(method);
    r.target = std::move(path);
    ParseTarget(r);
    // Every call shares this one peer address, so per-client limits in the App see a single
    // client.
    r.peer = "203.0.113.7";
    r.body = std::move(body);
    r.received = std::chrono::steady_clock::now();
    if (!r.body.empty()) r.headers["Content-Type"] = "application/json";
    if (!ua.empty()) r.headers["User-Agent"] = ua;
    if (owner) r.headers["Cookie"] = owner_cookie_;
    return app_->Handle(r);
  }
  // Reads a single integer from the database through a read connection, to check what requests
  // recorded.
  int64_t Value(const std::string& sql) {
    return db_->Read().Acquire(kCtx).value()->QueryValue<int64_t>(sql).value();
  }

  // Members are destroyed in reverse order: app_ and the services go before db_, and db_ before
  // dir_ removes its directory.
  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  testutil::URLOnlyStorer store_;
  std::unique_ptr<auth::Service> auth_;
  std::unique_ptr<photos::Service> photos_;
  std::unique_ptr<views::Service> views_;
  std::unique_ptr<App> app_;
  std::string owner_cookie_;
};

TEST_F(PhotoHandlersTest, GetPhotoRecordAndPrivacy) {
  // The visitor's answer is checked byte for byte. Unset fields show as zero values, taken_at as
  // the zero time, and photo 1's URLs come straight from the store. view_stats appears because
  // this is the single-photo answer.
  Response r = Call("GET", "/api/photos/1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(
      r.body,
      R"({"id":1,"title":"Open","description":"","taken_at":"0001-01-01T00:00:00Z",)"
      R"("privacy":"public","galleryable":true,"width":0,"height":0,"rotation":0,)"
      R"("tags":[],"people":[],"albums":[],"urls":{"thumb":"https://img.test/k1/thumb.webp",)"
      R"("medium":"https://img.test/k1/medium.webp","large":"https://img.test/k1/large.webp",)"
      R"("o":"https://img.test/k1/o.jpg"},"view_stats":{"today":0,"week":0,"month":0,)"
      R"("year":0,"all_time":0,"flickr_all_time":0,"combined_all_time":0}})");

  EXPECT_EQ(Call("GET", "/api/photos/2").body, R"({"error":"photo not found"})");
  EXPECT_EQ(Call("GET", "/api/photos/2").status, 404) << "private is not found, never forbidden";
  // As owner, the private photo's original is served through an API route rather than a store URL,
  // and combined_all_time is 40 Flickr views plus 0 own views.
  auto owner = nlohmann::json::parse(Call("GET", "/api/photos/2", "", true).body);
  EXPECT_EQ(owner["urls"]["o"], "/api/photos/2/image/o");
  EXPECT_EQ(owner["flickr_view_count"], 40);
  EXPECT_EQ(owner["view_stats"]["combined_all_time"], 40);
  // A non-numeric id gets its own error message, while an unknown number is a plain 404.
  EXPECT_EQ(Call("GET", "/api/photos/abc").body, R"({"error":"invalid id"})");
  EXPECT_EQ(Call("GET", "/api/photos/999").status, 404);
}

// Drives AppendPhotoDTO directly to pin the member order and which empty values are left out.
TEST(PhotoDTOTest, OmissionRulesAndMemberOrder) {
  testutil::URLOnlyStorer store;
  photos::Photo p;
  p.ID = 7;
  p.Title = "T \"q\"";
  p.Privacy = "private";
  p.CameraMake = "Canon";
  // ISO 0 is omitted, while Lat 0.0 and FlickrFaveCount 0 are kept because they are set. The other
  // optional strings are empty and left out, and the album's privacy is not part of the record.
  p.ISO = 0;
  p.Lat = 0.0;
  p.Lon = -3.25;
  p.FlickrFaveCount = 0;
  p.Rotation = 90;
  p.Tags = {"a"};
  p.People = {{3, "Ana"}};
  p.Albums = {{4, "Trip", "private"}};
  std::string out;
  AppendPhotoDTO(out, p, store);
  EXPECT_EQ(out,
            R"({"id":7,"title":"T \"q\"","description":"","taken_at":"0001-01-01T00:00:00Z",)"
            R"("privacy":"private","galleryable":true,"width":0,"height":0,"camera_make":"Canon",)"
            R"("lat":0,"lon":-3.25,"flickr_fave_count":0,"rotation":90,"tags":["a"],)"
            R"("people":[{"id":3,"name":"Ana"}],"albums":[{"id":4,"title":"Trip"}],)"
            R"("urls":{"thumb":"/api/photos/7/image/thumb","medium":"/api/photos/7/image/medium",)"
            R"("large":"/api/photos/7/image/large","o":"/api/photos/7/image/o"}})");
  // The parsed form must keep the member too, since toPhotoDTO is built from the same text.
  EXPECT_EQ(toPhotoDTO(p, store)["lat"], 0.0) << "a position at 0 is still a position";
}

TEST_F(PhotoHandlersTest, ListAndGalleryAnswers) {
  // taken_at becomes 2024-01-01 for photo 1 and 2024-01-02 for photo 2, so photo 2 is the newest.
  ASSERT_TRUE(db_->Writer().Do(kCtx, [](db::Tx& tx) {
    return tx.ExecScript("UPDATE photos SET taken_at = '2024-01-0' || id || ' 10:00:00'");
  }));
  // An unparsable limit is ignored rather than refused, and a visitor asking for private photos
  // still gets only photo 1.
  auto visitor = nlohmann::json::parse(Call("GET", "/api/photos?limit=abc&privacy=private").body);
  ASSERT_EQ(visitor["photos"].size(), 1u);
  EXPECT_EQ(visitor["photos"][0]["id"], 1);
  // An empty next_cursor marks the last page.
  EXPECT_EQ(visitor["next_cursor"], "");
  EXPECT_EQ(visitor["photos"][0].count("view_stats"), 0u)
      << "only the single-photo answer has stats";

  // With limit 1 the owner's first page holds only photo 2, and the returned cursor fetches the
  // next page, which holds photo 1.
  auto owner = nlohmann::json::parse(Call("GET", "/api/photos?limit=1", "", true).body);
  ASSERT_EQ(owner["photos"].size(), 1u);
  EXPECT_EQ(owner["next_cursor"], "Mg") << "the cursor names photo 2, the last of the page";
  auto second = nlohmann::json::parse(Call("GET", "/api/photos?limit=1&cursor=Mg", "", true).body);
  EXPECT_EQ(second["photos"][0]["id"], 1);

  // A cursor that cannot be decoded is treated by the handler as a server error with a generic
  // body.
  Response bad = Call("GET", "/api/photos?cursor=%21%21");
  EXPECT_EQ(bad.status, 500) << "an undecodable cursor is a server error, logged";
  EXPECT_EQ(bad.body, R"({"error":"internal server error"})");

  // The gallery hides private photo 2 from visitors. The owner sees both, and with no further page
  // the answer has no next_cursor member at all.
  EXPECT_EQ(Call("GET", "/api/photos/gallery").body.find(R"("id":2)"), std::string::npos);
  auto gallery = nlohmann::json::parse(Call("GET", "/api/photos/gallery?limit=5", "", true).body);
  EXPECT_EQ(gallery["photos"].size(), 2u);
  EXPECT_EQ(gallery.size(), 1u) << "no cursor";
}

TEST_F(PhotoHandlersTest, EquipmentAndMapAnswers) {
  // Every photo gets the same camera, lens and position, so counts differ only by what each caller
  // may see.
  ASSERT_TRUE(db_->Writer().Do(kCtx, [](db::Tx& tx) {
    return tx.ExecScript(
        "UPDATE photos SET camera_make = 'Canon', camera_model = 'R5', lens = 'RF 50', "
        "lat = 1.5, lon = -2");
  }));
  // A visitor's lens count includes only public photo 1.
  EXPECT_EQ(Call("GET", "/api/cameras/lenses?make=Canon&model=R5").body,
            R"({"lenses":[{"lens":"RF 50","photo_count":1}]})");
  auto cams = nlohmann::json::parse(Call("GET", "/api/cameras").body);
  ASSERT_EQ(cams["cameras"].size(), 1u);
  EXPECT_EQ(cams["cameras"][0]["photo_count"], 1);
  // Each camera carries one sample photo as a full record, here visitor-visible photo 1 with its
  // empty tags array.
  EXPECT_EQ(cams["cameras"][0]["photo"]["id"], 1);
  EXPECT_EQ(cams["cameras"][0]["photo"]["tags"], nlohmann::json::array());
  auto combos = nlohmann::json::parse(Call("GET", "/api/cameras/combinations", "", true).body);
  // The owner's combination count covers both photos.
  EXPECT_EQ(combos["combinations"][0]["photo_count"], 2);
  // The map answer uses a short record per photo: id, title, position, thumb URL and privacy.
  EXPECT_EQ(
      Call("GET", "/api/photos/map").body,
      R"({"photos":[{"id":1,"title":"Open","lat":1.5,"lon":-2,"thumb":"https://img.test/k1/thumb.webp","privacy":"public"}]})");
  auto owner_map = nlohmann::json::parse(Call("GET", "/api/photos/map", "", true).body);
  EXPECT_EQ(owner_map["photos"].size(), 2u);
  // An unknown make gives an empty list rather than an error.
  EXPECT_EQ(Call("GET", "/api/cameras/lenses?make=None").body, R"({"lenses":[]})");
}

TEST_F(PhotoHandlersTest, PhotoViews) {
  // The second view from the same client does not raise view_count, so repeated views from one
  // viewer count once.
  EXPECT_EQ(Call("POST", "/api/photos/1/view").body, R"({"ok":true})");
  EXPECT_EQ(Call("POST", "/api/photos/1/view").body, R"({"ok":true})");
  EXPECT_EQ(Value("SELECT view_count FROM photos WHERE id = 1"), 1);
  // Without a User-Agent the call still answers ok but adds no photo_views row. The owner's views
  // also answer ok without a row, as the count of 1 below shows.
  EXPECT_EQ(Call("POST", "/api/photos/1/view", "", false, "").body, R"({"ok":true})");
  EXPECT_EQ(Call("POST", "/api/photos/1/view", "", true).body, R"({"ok":true})");
  EXPECT_EQ(Call("POST", "/api/photos/999/view", "", true).status, 200)
      << "the owner's views are not even looked up";
  EXPECT_EQ(Value("SELECT COUNT(*) FROM photo_views"), 1);
  // Visitors get 404 for private and missing photos, and neither adds a row.
  EXPECT_EQ(Call("POST", "/api/photos/2/view").status, 404);
  EXPECT_EQ(Call("POST", "/api/photos/999/view").status, 404);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM photo_views"), 1);
  // The single recorded view shows in both today and all_time of the photo's view_stats.
  auto stats = nlohmann::json::parse(Call("GET", "/api/photos/1").body)["view_stats"];
  EXPECT_EQ(stats["today"], 1);
  EXPECT_EQ(stats["all_time"], 1);
}

TEST_F(PhotoHandlersTest, PageViewValidation) {
  // Accepted bodies are gallery without entity_key, album with a positive id, and tag with a name
  // up to 200 characters. Refused are an entity_key on gallery, the page type photo, ids that are
  // zero, negative or not numbers, a 201-character or missing tag, and a body that is not JSON.
  struct {
    std::string body;
    int status;
    const char* answer;
  } cases[] = {
      {R"({"page_type":"gallery"})", 200, R"({"ok":true})"},
      {R"({"page_type":"gallery","entity_key":"x"})", 400, R"({"error":"invalid entity_key"})"},
      {R"({"page_type":"photo","entity_key":"x"})", 400, R"({"error":"invalid page_type"})"},
      {R"({"page_type":"album","entity_key":"42"})", 200, R"({"ok":true})"},
      {R"({"page_type":"album","entity_key":"0"})", 400, R"({"error":"invalid entity_key"})"},
      {R"({"page_type":"person","entity_key":"-3"})", 400, R"({"error":"invalid entity_key"})"},
      {R"({"page_type":"person","entity_key":"abc"})", 400, R"({"error":"invalid entity_key"})"},
      {R"({"page_type":"tag","entity_key":")" + std::string(200, 't') + "\"}", 200,
       R"({"ok":true})"},
      {R"({"page_type":"tag","entity_key":")" + std::string(201, 't') + "\"}", 400,
       R"({"error":"invalid entity_key"})"},
      {R"({"page_type":"tag"})", 400, R"({"error":"invalid entity_key"})"},
      {R"(not json)", 400, R"({"error":"invalid body"})"},
  };
  for (const auto& c : cases) {
    Response r = Call("POST", "/api/page-views", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // Three cases were accepted, so three rows exist; the owner's later page view adds none.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM page_views"), 3);
  EXPECT_EQ(Call("POST", "/api/page-views", R"({"page_type":"map"})", true).status, 200);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM page_views"), 3) << "the owner is not counted";
}

TEST_F(PhotoHandlersTest, ViewLimiterIsSharedByBothRoutes) {
  // One client sends 60 photo views and 60 page views, all accepted. The next request on either
  // route is refused with 429, so both routes draw on one budget rather than one each.
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(Call("POST", "/api/photos/1/view").status, 200) << i;
    ASSERT_EQ(Call("POST", "/api/page-views", R"({"page_type":"about"})").status, 200) << i;
  }
  Response refused = Call("POST", "/api/page-views", R"({"page_type":"about"})");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"error":"too many requests"})");
  EXPECT_EQ(Call("POST", "/api/photos/1/view").status, 429);
}

}  // namespace
}  // namespace vt::http

namespace vt::http {
namespace {

// Extends the photo fixture with settings, tags, people and albums services, the database handle
// and an injectable clock, replacing the App built by the base SetUp.
class SettingsHandlersTest : public PhotoHandlersTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so db_, the seeded photos and the owner session exist before the
    // new services use them.
    PhotoHandlersTest::SetUp();
    settings_ = std::make_unique<settings::Service>(*db_);
    tags_ = std::make_unique<tags::Service>(*db_);
    people_ = std::make_unique<people::Service>(*db_);
    albums_ = std::make_unique<albums::Service>(*db_);
    Deps d;
    d.Albums = albums_.get();
    d.People = people_.get();
    d.Auth = auth_.get();
    d.Photos = photos_.get();
    d.Views = views_.get();
    d.Settings = settings_.get();
    d.Tags = tags_.get();
    d.DB = db_.get();
    d.WebOrigin = "http://localhost:5173";
    // The clock reads now_ at each call, so tests move the App's time by changing now_; the
    // popularity cache expiry depends on it.
    d.Now = [this] { return now_; };
    app_ = std::make_unique<App>(std::move(d));
  }
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }
  // Fails the test on any status but 200, then parses the body.
  nlohmann::json GetJSON(const std::string& path, bool owner = false) {
    Response r = Call("GET", path, "", owner);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return nlohmann::json::parse(r.body);
  }
  // Ids of the popular entries in answer order; each entry nests its photo record under "photo".
  static std::vector<int64_t> PopularIDs(const nlohmann::json& answer) {
    std::vector<int64_t> ids;
    for (const auto& e : answer["photos"]) ids.push_back(e["photo"]["id"]);
    return ids;
  }

  // Starts at the real time; tests only move it forward.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  std::unique_ptr<settings::Service> settings_;
  std::unique_ptr<tags::Service> tags_;
  std::unique_ptr<people::Service> people_;
  std::unique_ptr<albums::Service> albums_;
};

TEST_F(SettingsHandlersTest, AlbumRoutes) {
  ASSERT_TRUE(db_->Writer().Do(kCtx, [](db::Tx& tx) {
    // Photo n is taken on day n, so photo 2 is newer than photo 1.
    return tx.ExecScript("UPDATE photos SET taken_at = '2024-01-0' || id || ' 00:00:00'");
  }));
  EXPECT_EQ(Call("POST", "/api/albums", R"({"description":"x"})", true).body,
            R"({"error":"title is required"})");
  // Created with photo 2 listed first: privacy defaults to public, both photos count, and the
  // cover is photo 2, the first member by position.
  Response created = Call("POST", "/api/albums", R"({"title":"Trip","photo_ids":[2,1]})", true);
  ASSERT_EQ(created.status, 201) << created.body;
  auto album = nlohmann::json::parse(created.body);
  EXPECT_EQ(album["privacy"], "public");
  EXPECT_EQ(album["photo_count"], 2);
  EXPECT_EQ(album["cover_photo_id"], 2) << "first member by position (owner)";
  std::string base = "/api/albums/" + std::to_string(album["id"].get<int64_t>());

  // Visitors see only public photo 1, both in the count and as the cover.
  auto visitor_list = nlohmann::json::parse(Call("GET", "/api/albums").body);
  ASSERT_EQ(visitor_list["albums"].size(), 1u);
  EXPECT_EQ(visitor_list["albums"][0]["photo_count"], 1);
  EXPECT_EQ(visitor_list["albums"][0]["cover_photo"]["id"], 1)
      << "private member skipped for visitors";

  // The album page orders photos by taken date, newest first, not by member position, and its
  // album record carries no cover photo.
  auto page = nlohmann::json::parse(Call("GET", base, "", true).body);
  EXPECT_EQ(page["photos"][0]["id"], 2) << "newest taken first, not by position";
  EXPECT_EQ(page["album"]["title"], "Trip");
  EXPECT_FALSE(page["album"].contains("cover_photo"));

  // Photo 1 is already a member and 99 does not exist, so nothing is added and only 99 is reported
  // as failed.
  EXPECT_EQ(Call("POST", base + "/photos", R"({"photo_ids":[1,99]})", true).body,
            R"({"added":0,"failed_ids":[99]})");
  EXPECT_EQ(Call("POST", base + "/photos", R"({"photo_ids":[]})", true).body,
            R"({"error":"no photo ids given"})");
  EXPECT_EQ(Call("PATCH", base, R"({"privacy":"hidden"})", true).body,
            R"({"error":"album privacy must be \"public\" or \"private\": got \"hidden\""})");
  EXPECT_EQ(Call("PATCH", base + "/cover-photo", R"({"photo_id":99})", true).body,
            R"({"error":"cover photo does not exist: 99"})");
  // Making the album private and renaming it in one PATCH returns the updated record; after that,
  // visitors get album not found.
  EXPECT_EQ(
      nlohmann::json::parse(
          Call("PATCH", base, R"({"privacy":"private","title":"Secret"})", true).body)["title"],
      "Secret");
  EXPECT_EQ(Call("GET", base).body, R"({"error":"album not found"})");
  // Deleting answers ok, after which even the owner gets 404.
  EXPECT_EQ(Call("DELETE", base, "", true).body, R"({"ok":true})");
  EXPECT_EQ(Call("GET", base, "", true).status, 404);
}

TEST_F(SettingsHandlersTest, PeopleRoutes) {
  ASSERT_TRUE(db_->Writer().Do(kCtx, [](db::Tx& tx) {
    // Ana appears on photos 1 and 2, with private photo 2 as her explicit primary. Hidden appears
    // only on photo 2, so visitors do not see Hidden at all.
    return tx.ExecScript(
        "INSERT INTO people (id, name, primary_photo_id) VALUES (1, 'Ana', 2), (2, 'Hidden', NULL);"
        "INSERT INTO photo_people VALUES (1, 1), (2, 1), (2, 2);"
        "UPDATE photos SET taken_at = '2024-01-01 00:00:00';");
  }));
  auto visitor = nlohmann::json::parse(Call("GET", "/api/people").body);
  ASSERT_EQ(visitor["people"].size(), 1u);
  EXPECT_EQ(visitor["people"][0]["photo_count"], 1);
  EXPECT_EQ(visitor["people"][0]["primary_photo"]["id"], 1)
      << "the private explicit primary is replaced for visitors";
  auto owner = nlohmann::json::parse(Call("GET", "/api/people", "", true).body);
  ASSERT_EQ(owner["people"].size(), 2u);
  EXPECT_EQ(owner["people"][0]["primary_photo"]["id"], 2);

  // A person with no visitor-visible photos is not found for visitors. Ana's page shows one photo,
  // no further cursor, and the person record.
  EXPECT_EQ(Call("GET", "/api/people/2").body, R"({"error":"person not found"})");
  auto page = nlohmann::json::parse(Call("GET", "/api/people/1").body);
  EXPECT_EQ(page["photos"].size(), 1u);
  EXPECT_EQ(page["next_cursor"], "");
  EXPECT_EQ(page["person"]["name"], "Ana");
  EXPECT_EQ(page["person"]["primary_photo"]["id"], 1);
  // A page fetched with a cursor leaves out the person record.
  auto next = nlohmann::json::parse(Call("GET", "/api/people/1?cursor=Mg", "", true).body);
  EXPECT_FALSE(next.contains("person")) << "only on the first page";

  // Names are stored as given, spaces included. A name of only spaces counts as missing, and a
  // second Ana is refused.
  Response created = Call("POST", "/api/people", R"({"name":" Cleo "})", true);
  EXPECT_EQ(created.status, 201);
  EXPECT_NE(created.body.find(R"("name":" Cleo ")"), std::string::npos);
  EXPECT_EQ(Call("POST", "/api/people", R"({"name":"  "})", true).body,
            R"({"error":"name is required"})");
  EXPECT_EQ(Call("POST", "/api/people", R"({"name":"Ana"})", true).body,
            R"({"error":"a person with this name already exists"})");
  // PATCH refuses an empty name, returns the renamed record, and gives 404 for an unknown person.
  EXPECT_EQ(Call("PATCH", "/api/people/1", R"({"name":""})", true).body,
            R"({"error":"name cannot be empty"})");
  EXPECT_EQ(Call("PATCH", "/api/people/1", R"({"name":"Anabel"})", true).body,
            R"({"id":1,"name":"Anabel"})");
  EXPECT_EQ(Call("PATCH", "/api/people/9", R"({})", true).status, 404);
  // Setting a primary photo needs an existing photo_id; DELETE on primary-photo clears it and
  // returns the person record.
  EXPECT_EQ(Call("PATCH", "/api/people/1/primary-photo", R"({"photo_id":99})", true).body,
            R"({"error":"primary photo does not exist: 99"})");
  EXPECT_EQ(Call("PATCH", "/api/people/1/primary-photo", R"({})", true).body,
            R"({"error":"photo_id is required"})");
  EXPECT_EQ(Call("DELETE", "/api/people/1/primary-photo", "", true).body,
            R"({"id":1,"name":"Anabel"})");
  EXPECT_EQ(Call("DELETE", "/api/people/1", "", true).body, R"({"ok":true})");
  EXPECT_EQ(Call("GET", "/api/people/1", "", true).status, 404);
}

TEST_F(SettingsHandlersTest, TagListAndDeletion) {
  ASSERT_TRUE(db_->Writer().Do(kCtx, [](db::Tx& tx) {
    // Tag sea is on photos 1 and 2, and b&w only on private photo 2.
    return tx.ExecScript(
        "INSERT INTO tags (id, name) VALUES (1, 'sea'), (2, 'b&w');"
        "INSERT INTO photo_tags VALUES (1, 1), (2, 1), (2, 2);");
  }));
  // Visitors count only public photos and do not see b&w. The owner sees both, most-used first,
  // with the unparsable limit ignored.
  EXPECT_EQ(Call("GET", "/api/tags").body, R"({"tags":[{"name":"sea","photo_count":1}]})");
  EXPECT_EQ(Call("GET", "/api/tags?limit=x", "", true).body,
            R"({"tags":[{"name":"sea","photo_count":2},{"name":"b&w","photo_count":1}]})");
  // Deleting needs the owner session and a name; the ampersand is percent-encoded in the query so
  // it is not read as a parameter separator.
  EXPECT_EQ(Call("DELETE", "/api/tags?name=sea").status, 401);
  EXPECT_EQ(Call("DELETE", "/api/tags", "", true).body, R"({"error":"name is required"})");
  EXPECT_EQ(Call("DELETE", "/api/tags?name=b%26w", "", true).body, R"({"ok":true})");
  EXPECT_EQ(Call("GET", "/api/tags", "", true).body,
            R"({"tags":[{"name":"sea","photo_count":2}]})");
}

TEST_F(SettingsHandlersTest, AnswersAndPartialUpdates) {
  // The defaults are classic style and public uploads; a change without the owner session gets
  // 401.
  EXPECT_EQ(Call("GET", "/api/settings").body,
            R"({"style":"classic","default_upload_privacy":"public"})");
  EXPECT_EQ(Call("PATCH", "/api/settings", R"({"style":"mono"})").status, 401);

  // The style member is applied before donation_url is refused, and it stays applied even though
  // the request answers 400.
  Response partial =
      Call("PATCH", "/api/settings", R"({"style":"bold","donation_url":"ftp://x"})", true);
  EXPECT_EQ(partial.status, 400);
  EXPECT_EQ(partial.body, R"({"error":"invalid donation URL: \"ftp://x\""})");
  EXPECT_EQ(Call("GET", "/api/settings").body,
            R"({"style":"bold","default_upload_privacy":"public"})")
      << "the style before the failing member stays applied";

  // A successful PATCH answers with the whole settings record, including the style set earlier.
  Response ok = Call(
      "PATCH", "/api/settings",
      R"({"about_bio":"Hi","mastodon_url":"https://m.test/@me","default_upload_privacy":"private"})",
      true);
  EXPECT_EQ(
      ok.body,
      R"({"style":"bold","about_bio":"Hi","mastodon_url":"https://m.test/@me","default_upload_privacy":"private"})");

  // photo_id 0 counts as missing, a private photo is refused, and a public one is embedded as
  // about_photo.
  EXPECT_EQ(Call("PATCH", "/api/settings/about-photo", R"({"photo_id":0})", true).body,
            R"({"error":"photo_id is required"})");
  EXPECT_EQ(Call("PATCH", "/api/settings/about-photo", R"({"photo_id":2})", true).body,
            R"({"error":"about photo must be an existing public photo: photo 2 is not public"})");
  Response chosen = Call("PATCH", "/api/settings/about-photo", R"({"photo_id":1})", true);
  ASSERT_EQ(chosen.status, 200);
  EXPECT_NE(chosen.body.find(R"("about_photo":{"id":1,)"), std::string::npos) << chosen.body;

  // Made private later: hidden from visitors, shown to the owner.
  ASSERT_TRUE(db_->Writer().Do(kCtx, [](db::Tx& tx) {
    return tx.ExecScript("UPDATE photos SET privacy = 'private' WHERE id = 1");
  }));
  // About photo 1, now private, is left out for visitors but kept for the owner; DELETE removes
  // it.
  EXPECT_EQ(Call("GET", "/api/settings").body.find("about_photo"), std::string::npos);
  EXPECT_NE(Call("GET", "/api/settings", "", true).body.find("about_photo"), std::string::npos);
  EXPECT_EQ(Call("DELETE", "/api/settings/about-photo", "", true).body.find("about_photo"),
            std::string::npos);
}

// The week and day windows count rows in photo_views. The all_time window ranks by the photos'
// view_count column, plus the Flickr count when include_flickr is exactly "true".
TEST_F(SettingsHandlersTest, PopularWindowsLimitsAndFlickr) {
  // 3: 3 own + 10 Flickr views; 4: 12 own; 5 ties 4; 2 (private) has 40
  // Flickr views and 20 own. Views this week: 4 twice, 5 once, 2 three times.
  ASSERT_TRUE(
      Exec("INSERT INTO photos (id, storage_key, privacy, view_count, flickr_view_count) VALUES "
           "(3, 'k3', 'public', 3, 10), (4, 'k4', 'public', 12, NULL), (5, 'k5', 'public', 12, 0);"
           "UPDATE photos SET view_count = 20 WHERE id = 2;"
           "INSERT INTO photo_views (photo_id, viewer_hash, viewed_at) VALUES "
           "(4, 'a', datetime('now', '-1 hour')), (4, 'b', datetime('now', '-2 days')),"
           "(5, 'a', datetime('now', '-3 days')), (2, 'a', datetime('now', '-1 hour')),"
           "(2, 'b', datetime('now', '-1 hour')), (2, 'c', datetime('now', '-1 hour'));"));

  // For a visitor in the default week, photo 4 has 2 views and photo 5 has 1, totalling 3 over 2
  // photos; library_photos counts the 4 public photos 1, 3, 4 and 5.
  auto plain = GetJSON("/api/photos/popular");
  EXPECT_EQ(plain["window"], "week");
  EXPECT_EQ(plain["include_flickr"], false);
  EXPECT_EQ(PopularIDs(plain), (std::vector<int64_t>{4, 5})) << "visitors never see photo 2";
  EXPECT_EQ(plain["photos"][0]["views"], 2);
  EXPECT_FALSE(plain["photos"][0].contains("flickr_views"));
  EXPECT_EQ(plain["totals"],
            nlohmann::json({{"views", 3}, {"photos_viewed", 2}, {"library_photos", 4}}));
  // An unknown window falls back to the week ranking.
  EXPECT_EQ(PopularIDs(GetJSON("/api/photos/popular?window=fortnight")), PopularIDs(plain));

  // The owner also sees private photo 2 with 3 views this week, giving 6 views and 5 library
  // photos.
  auto owner = GetJSON("/api/photos/popular?window=week", true);
  EXPECT_EQ(PopularIDs(owner), (std::vector<int64_t>{2, 4, 5}));
  EXPECT_EQ(owner["totals"]["library_photos"], 5);
  EXPECT_EQ(owner["totals"]["views"], 6);

  // Only photo 4's view an hour ago falls in the day window for a visitor; photo 2's views that
  // hour are private.
  auto day = GetJSON("/api/photos/popular?window=day&include_flickr=true");
  EXPECT_EQ(day["window"], "day");
  EXPECT_EQ(day["include_flickr"], true) << "echoed even where it changes nothing";
  EXPECT_EQ(PopularIDs(day), (std::vector<int64_t>{4}));
  EXPECT_FALSE(day["photos"][0].contains("flickr_views"));
  EXPECT_EQ(day["totals"]["views"], 1);

  // All time with Flickr: photo 3 has 3 + 10 = 13 and photos 4 and 5 have 12 each, 37 in all, and
  // the tie puts the higher id 5 first.
  auto all = GetJSON("/api/photos/popular?window=all_time&include_flickr=true");
  EXPECT_EQ(PopularIDs(all), (std::vector<int64_t>{3, 5, 4})) << "13 > 12 = 12, newer id first";
  EXPECT_EQ(all["photos"][0]["views"], 3);
  EXPECT_EQ(all["photos"][0]["flickr_views"], 10);
  EXPECT_FALSE(all["photos"][1].contains("flickr_views")) << "left out when 0";
  EXPECT_EQ(all["totals"]["views"], 37);
  // include_flickr=1 is not "true", so photo 3 drops to its own 3 views and ranks last.
  auto no_flickr = GetJSON("/api/photos/popular?window=all_time&include_flickr=1");
  EXPECT_EQ(no_flickr["include_flickr"], false) << "only exactly \"true\" counts";
  EXPECT_EQ(PopularIDs(no_flickr), (std::vector<int64_t>{5, 4, 3}))
      << "photo 1 has a zero counter and is not listed";
  // For the owner, private photo 2 leads with 20 own plus 40 Flickr views.
  auto owner_all = GetJSON("/api/photos/popular?window=all_time&include_flickr=true", true);
  EXPECT_EQ(PopularIDs(owner_all), (std::vector<int64_t>{2, 3, 5, 4}));
  EXPECT_EQ(owner_all["photos"][0]["flickr_views"], 40);

  // 250 more photos viewed today, to see the limit rules.
  ASSERT_TRUE(Exec(
      "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 349) "
      "INSERT INTO photos (id, storage_key, privacy, view_count) SELECT i, 'm' || i, 'public', 1 "
      "FROM n; INSERT INTO photo_views (photo_id, viewer_hash) SELECT id, 'z' FROM photos WHERE "
      "id >= 100;"));
  // Each of the 250 added photos has a view today. A missing, zero, negative, too large or
  // unparsable limit gives 50 entries, while 200 and 7 are honoured.
  for (auto [query, want] : std::vector<std::pair<std::string, size_t>>{{"", 50},
                                                                        {"&limit=0", 50},
                                                                        {"&limit=-5", 50},
                                                                        {"&limit=500", 50},
                                                                        {"&limit=many", 50},
                                                                        {"&limit=200", 200},
                                                                        {"&limit=7", 7}}) {
    auto answer = GetJSON("/api/photos/popular?window=day" + query);
    EXPECT_EQ(answer["photos"].size(), want) << query;
  }
}

TEST_F(SettingsHandlersTest, PopularRankingIsCachedForAMinutePerKey) {
  ASSERT_TRUE(
      Exec("INSERT INTO photos (id, storage_key, privacy) VALUES (3, 'k3', 'public');"
           "INSERT INTO photo_views (photo_id, viewer_hash) VALUES (1, 'a'), (1, 'b'), (3, 'a');"));
  auto first = GetJSON("/api/photos/popular");
  ASSERT_EQ(PopularIDs(first), (std::vector<int64_t>{1, 3}));

  // Two more views make photo 3 lead, but 30 seconds later the visitors' default answer still
  // shows the cached ranking and totals.
  ASSERT_TRUE(Exec("INSERT INTO photo_views (photo_id, viewer_hash) VALUES (3, 'b'), (3, 'c');"));
  now_ += std::chrono::seconds(30);
  auto cached = GetJSON("/api/photos/popular");
  EXPECT_EQ(PopularIDs(cached), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(cached["totals"], first["totals"]);
  // A different limit, or the owner, misses that cached entry and sees the new order.
  EXPECT_EQ(PopularIDs(GetJSON("/api/photos/popular?limit=10")), (std::vector<int64_t>{3, 1}))
      << "another limit is another entry";
  EXPECT_EQ(PopularIDs(GetJSON("/api/photos/popular", true)), (std::vector<int64_t>{3, 1}))
      << "the owner never shares the visitors' entry";

  // The photos are read each time: one turned private leaves at once.
  ASSERT_TRUE(Exec("UPDATE photos SET privacy = 'private', title = 'x' WHERE id = 1;"));
  EXPECT_EQ(PopularIDs(GetJSON("/api/photos/popular")), (std::vector<int64_t>{3}));
  ASSERT_TRUE(Exec("UPDATE photos SET privacy = 'public' WHERE id = 1;"));

  // 30 + 31 = 61 seconds puts the entry past its minute, so the ranking is computed again: 3 then
  // 1, with 2 + 3 = 5 views.
  now_ += std::chrono::seconds(31);
  auto fresh = GetJSON("/api/photos/popular");
  EXPECT_EQ(PopularIDs(fresh), (std::vector<int64_t>{3, 1}));
  EXPECT_EQ(fresh["totals"]["views"], 5);
}

TEST_F(SettingsHandlersTest, TrafficOverview) {
  // Traffic is owner-only.
  Response denied = Call("GET", "/api/traffic");
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(denied.body, R"({"error":"authentication required"})");

  // With no rows every counter is zero and each top list is an empty array. by_page_type has 12
  // entries, photo first and about last.
  auto empty = GetJSON("/api/traffic", true);
  EXPECT_EQ(empty["window"], "week");
  ASSERT_EQ(empty["by_page_type"].size(), 12u);
  EXPECT_EQ(empty["by_page_type"][0],
            nlohmann::json::parse(
                R"({"page_type":"photo","today":0,"week":0,"month":0,"year":0,"all_time":0})"));
  EXPECT_EQ(empty["by_page_type"][11]["page_type"], "about");
  EXPECT_EQ(empty["totals"],
            nlohmann::json::parse(R"({"today":0,"week":0,"month":0,"year":0,"all_time":0})"));
  for (const char* list : {"top_people", "top_tags", "top_albums"}) {
    EXPECT_TRUE(empty[list].is_array() && empty[list].empty()) << list;
  }

  // Person 1 has one view now and two from 20 days ago, person 2 has two, person 99 does not
  // exist, and x1 is not a number. The tag row names a tag with no tags row, album 5 is private
  // and album 6 does not exist, and one photo view is added too.
  ASSERT_TRUE(Exec(
      "INSERT INTO people (id, name) VALUES (1, 'Ana'), (2, 'Bo');"
      "INSERT INTO albums (id, title, privacy) VALUES (5, 'Secret', 'private');"
      "INSERT INTO page_views (page_type, entity_key, viewer_hash, viewed_at) VALUES "
      "('person', '1', 'a', datetime('now')), ('person', '2', 'a', datetime('now')),"
      "('person', '2', 'b', datetime('now')), ('person', '99', 'a', datetime('now')),"
      "('person', '99', 'b', datetime('now')), ('person', '99', 'c', datetime('now')),"
      "('person', 'x1', 'a', datetime('now')), ('person', '1', 'z', datetime('now', '-20 days')),"
      "('person', '1', 'y', datetime('now', '-20 days')),"
      "('tag', 'gone tag', 'a', datetime('now')), ('album', '5', 'a', datetime('now')),"
      "('album', '6', 'a', datetime('now'));"
      "INSERT INTO photo_views (photo_id, viewer_hash) VALUES (1, 'a');"));
  auto week = GetJSON("/api/traffic", true);
  EXPECT_EQ(week["top_people"], nlohmann::json::parse(R"([{"id":2,"name":"Bo","views":2},)"
                                                      R"({"id":1,"name":"Ana","views":1}])"))
      << "a deleted person and a key that is not a number are left out";
  // Tags are listed by name even with no tag row behind them. The private album is listed for the
  // owner, while the missing album 6 is left out.
  EXPECT_EQ(week["top_tags"], nlohmann::json::parse(R"([{"name":"gone tag","views":1}])"));
  EXPECT_EQ(week["top_albums"], nlohmann::json::parse(R"([{"id":5,"title":"Secret","views":1}])"));
  // The photo page type's today count comes from the one photo_views row.
  EXPECT_EQ(week["by_page_type"][0]["today"], 1);
  EXPECT_EQ(week["by_page_type"][3]["page_type"], "person");
  // Person rows all time are 1 + 2 + 3 + 1 + 2 = 9. All page types give 9 person + 1 tag + 2 album
  // + 1 photo = 13, and 11 within a week once the two 20-day-old rows drop out.
  EXPECT_EQ(week["by_page_type"][3]["all_time"], 9);
  EXPECT_EQ(week["totals"]["all_time"], 13);
  EXPECT_EQ(week["totals"]["week"], 11);

  auto month = GetJSON("/api/traffic?window=month", true);
  EXPECT_EQ(month["window"], "month");
  // The month window takes in Ana's older views, 1 + 2 = 3, which puts her first.
  EXPECT_EQ(month["top_people"][0], nlohmann::json::parse(R"({"id":1,"name":"Ana","views":3})"));
  EXPECT_EQ(month["totals"], week["totals"]) << "the window only selects the top lists";
  // An unknown window falls back to week.
  EXPECT_EQ(GetJSON("/api/traffic?window=decade", true)["window"], "week");
}

}  // namespace
}  // namespace vt::http
