// Uploads and edits through the application's handlers with a real database,
// a real S3-compatible server on loopback and a stand-in CDN API that
// records purges.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "albums/albums.h"
#include "base/log.h"
#include "base/testutil.h"
#include "http/app.h"
#include "httpclient/testserver.h"
#include "media/testing.h"
#include "photos/edit.h"
#include "storage/s3server_fixture.h"

namespace vt::http {
namespace {

using media::testutil::MakeNRGBA;
using RGBA = std::array<uint8_t, 4>;
using nlohmann::json;
const Context kCtx = Context::Background();

// Four coloured quadrants, so orientation can be checked after decoding.
media::Image Quadrants(int w, int h) {
  // Splits at w / 2 and h / 2, giving red top-left, green top-right, blue bottom-left and white
  // bottom-right. For w = 50, columns 0 to 24 are left and 25 to 49 are right. Each colour sits in
  // its own corner, so a rotated or flipped rendition decodes differently from the unrotated one.
  return MakeNRGBA(w, h, [=](int x, int y) {
    bool right = x >= w / 2, bottom = y >= h / 2;
    if (!bottom) return right ? RGBA{0, 255, 0, 255} : RGBA{255, 0, 0, 255};
    return right ? RGBA{255, 255, 255, 255} : RGBA{0, 0, 255, 255};
  });
}

// Builds a 120x80 camera JPEG whose metadata the tests read back. The upper-case, space-padded
// make and the model that repeats the make are what the API later shows as "Nikon" and "D750". The
// rational 56/10 becomes "f/5.6". The GPS triples 48/30/0 and 2/15/0 become 48 + 30/60 = 48.5 and
// 2 + 15/60 = 2.25.
std::string CameraJPEG(int seed) {
  media::testutil::ExifLayout layout;
  using namespace media::testutil;
  layout.ifd0 = {Ascii(0x010F, "  NIKON   CORPORATION "), Ascii(0x0110, "NIKON D750")};
  layout.exif = {Ascii(0x9003, "2021:07:04 10:30:00"), Rationals(0x829D, {{56, 10}}),
                 Ascii(0xA434, "nikon 24-120mm f/4")};
  layout.gps = {Ascii(1, "N"), Rationals(2, {{48, 1}, {30, 1}, {0, 1}}), Ascii(3, "E"),
                Rationals(4, {{2, 1}, {15, 1}, {0, 1}})};
  // The seed only shifts the red channel, so different seeds give different bytes and different
  // checksums. Two such uploads in one test are therefore not refused as duplicates of each other.
  media::Image img = MakeNRGBA(120, 80, [&](int x, int y) {
    return RGBA{static_cast<uint8_t>(x + seed), static_cast<uint8_t>(y * 2), 40, 255};
  });
  // Quality 90 with 4:2:0 chroma, carrying the metadata block built from the layout.
  return EncodeJPEG(img, 90, Chroma::k420, BuildTIFF(layout));
}

// A storer that can be told to fail some operations, around the real one.
class FlakyStorer : public photos::StoreStorer {
 public:
  using StoreStorer::StoreStorer;
  // Read on every call. Tests set a flag, check the failure path, then reset it so later steps in
  // the same test see the real storer again.
  bool fail_delete = false, fail_copy = false;
  Result<> DeleteAllRenditions(const Context& ctx, std::string_view key,
                               std::string_view privacy) override {
    // Returns before the wrapped storer is reached, so every rendition stays where it was. That is
    // how the tests check which objects are left behind.
    if (fail_delete) return Error::New("injected delete failure");
    return StoreStorer::DeleteAllRenditions(ctx, key, privacy);
  }
  Result<> CopyAllRenditions(const Context& ctx, std::string_view key, std::string_view from,
                             std::string_view to) override {
    if (fail_copy) return Error::New("injected copy failure");
    return StoreStorer::CopyAllRenditions(ctx, key, from, to);
  }
};

// The S3 server is shared by the whole suite, while each test gets its own database in its own
// temporary directory. Object counts are therefore measured against baselines taken in SetUp
// rather than from zero.
class UploadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { s3_ = new testutil::S3Server(); }
  static void TearDownTestSuite() {
    delete s3_;
    s3_ = nullptr;
  }

  void SetUp() override {
    // Log lines are appended under log_mu_ because handlers may log from other threads, as in the
    // concurrent upload test. Log() reads the buffer under the same lock.
    log::SetSinkForTest([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_ += line;
    });
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    storage::Config cfg = s3_->StoreConfig();
    // The token and zone are set so the store sends CDN purges. cdn_api_base points them at the
    // local cdn_ server, which records each request body in purges_.
    cfg.CloudflareAPIToken = "tok";
    cfg.CloudflareZoneID = "zone";
    store_ = std::move(storage::Store::New(cfg, {.cdn_api_base = cdn_.URL()}).value());
    // The storer wraps the store, and the photo service is built on the storer, so the fail_*
    // flags reach every storage step the handlers take.
    storer_ = std::make_unique<FlakyStorer>(*store_);
    auth_ = std::make_unique<auth::Service>(std::string(32, 's'), *db_);
    photos_ = std::make_unique<photos::Service>(*db_, *storer_);
    views_ = std::make_unique<views::Service>(*db_, "k");
    settings_ = std::make_unique<settings::Service>(*db_);
    albums_ = std::make_unique<albums::Service>(*db_);
    people_ = std::make_unique<people::Service>(*db_);
    tags_ = std::make_unique<tags::Service>(*db_);
    Deps d;
    d.DB = db_.get();
    d.Auth = auth_.get();
    d.Photos = photos_.get();
    d.Views = views_.get();
    d.Settings = settings_.get();
    d.Albums = albums_.get();
    d.People = people_.get();
    d.Tags = tags_.get();
    d.WebOrigin = "http://localhost:5173";
    // 64 << 20 is 67,108,864 bytes, a 64 MiB request body limit.
    d.BodyLimitBytes = 64 << 20;
    app_ = std::make_unique<App>(std::move(d));
    ASSERT_TRUE(auth_->SetPassword(kCtx, "owner", "password1"));
    // A real session issued for the owner. Call sends it as the cookie unless owner is false,
    // which makes the request a visitor's.
    cookie_ = "photos_session=" + auth_->IssueSession(kCtx).value().first;
    // Baselines taken after setup, so PublicObjects and PrivateObjects count only objects created
    // by the current test.
    public_before_ = s3_->CountObjects(testutil::S3Server::kPublicBucket);
    private_before_ = s3_->CountObjects(testutil::S3Server::kPrivateBucket);
  }
  // Removes the sink, because it captures this fixture and would dangle once the fixture is gone.
  void TearDown() override { log::SetSinkForTest(nullptr); }

  // Builds a Request in memory and hands it straight to App::Handle, so no socket is involved.
  // Content-Type is only sent when there is a body.
  Response Call(std::string method, std::string path, std::string body = "",
                std::string content_type = "application/json", bool owner = true) {
    Request r;
    r.method = std::move(method);
    r.target = std::move(path);
    ParseTarget(r);
    r.peer = "127.0.0.1";
    r.body = std::move(body);
    r.received = std::chrono::steady_clock::now();
    if (!r.body.empty()) r.headers["Content-Type"] = content_type;
    r.headers["User-Agent"] = "Mozilla/5.0";
    if (owner) r.headers["Cookie"] = cookie_;
    return app_->Handle(r);
  }
  // POST /api/photos with the given fields and, unless file is null, a file.
  Response Upload(const std::string* file, std::map<std::string, std::string> fields = {},
                  const std::string& filename = "photo.jpg") {
    // Each field becomes its own part, written before the file part, and the std::map puts fields
    // in key order. With a null file there is no "file" part at all, which produces the "missing
    // file" case.
    const std::string boundary = "----vt-boundary-7d1";
    std::string body;
    for (const auto& [k, v] : fields) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" +
              v + "\r\n";
    }
    if (file != nullptr) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
              filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + *file + "\r\n";
    }
    // The closing delimiter is the boundary followed by "--".
    body += "--" + boundary + "--\r\n";
    return Call("POST", "/api/photos", body, "multipart/form-data; boundary=" + boundary);
  }
  // nlohmann's parse throws on a body that is not JSON, so a non-JSON error page fails the test at
  // this point.
  json Parse(const Response& r) { return json::parse(r.body); }
  // An unsigned difference from the baseline. It is only meaningful while the bucket holds at
  // least as many objects as it did at SetUp.
  size_t PublicObjects() {
    return s3_->CountObjects(testutil::S3Server::kPublicBucket) - public_before_;
  }
  size_t PrivateObjects() {
    return s3_->CountObjects(testutil::S3Server::kPrivateBucket) - private_before_;
  }
  photos::Photo Get(int64_t id) { return photos_->Get(kCtx, id).value(); }
  // Returns an empty string when the object cannot be opened, so callers treat an empty result as
  // a missing object. The type is filled in only on success.
  std::string Object(const photos::Photo& p, storage::Size size, std::string* type = nullptr) {
    auto o = store_->Open(kCtx, p.StorageKey, p.Privacy, size);
    if (!o) return "";
    if (type) *type = o->content_type;
    return o->body;
  }
  bool Exists(const std::string& key, const std::string& privacy, storage::Size size) {
    return static_cast<bool>(store_->Open(kCtx, key, privacy, size));
  }
  std::string Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // Runs raw SQL in a write transaction. Tests use it to seed people, albums and rows, or to alter
  // stored columns behind the services' backs.
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }

  static testutil::S3Server* s3_;
  testutil::TempDir dir_;
  std::mutex cdn_mu_;
  std::vector<std::string> purges_;
  // The server's handler runs on its own thread, so purges_ is guarded by cdn_mu_. Every purge is
  // answered with a success body.
  testutil::TestServer cdn_{[this](const testutil::TestRequest& r) {
    std::lock_guard lock(cdn_mu_);
    purges_.push_back(r.body);
    return testutil::TestResponse{.body = R"({"success":true,"errors":[]})"};
  }};
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<storage::Store> store_;
  std::unique_ptr<FlakyStorer> storer_;
  std::unique_ptr<auth::Service> auth_;
  std::unique_ptr<photos::Service> photos_;
  std::unique_ptr<views::Service> views_;
  std::unique_ptr<settings::Service> settings_;
  std::unique_ptr<albums::Service> albums_;
  std::unique_ptr<people::Service> people_;
  std::unique_ptr<tags::Service> tags_;
  // Declared after every service, so it is destroyed first. App holds raw pointers to the services
  // through Deps.
  std::unique_ptr<App> app_;
  std::string cookie_;
  std::mutex log_mu_;
  std::string log_;
  size_t public_before_ = 0, private_before_ = 0;
};
testutil::S3Server* UploadTest::s3_ = nullptr;

// Each format is uploaded with its own privacy, a space-padded title and the tags "a, b,,c". The
// response must show the trimmed title and tags a, b and c with the empty entry dropped.
TEST_F(UploadTest, FormatsObjectsAndDuplicates) {
  const std::string jpeg = CameraJPEG(0);
  struct Case {
    const char* name;
    std::string data;
    const char* privacy;
    const char* mime;
    int w, h;
  };
  const Case cases[] = {
      {"jpeg", jpeg, "public", "image/jpeg", 120, 80},
      {"png", media::testutil::EncodePNG(Quadrants(50, 30)), "private", "image/png", 50, 30},
      {"gif", media::testutil::EncodeGIF(Quadrants(40, 20), 2), "public", "image/gif", 40, 20},
      {"heic", media::testutil::EncodeHEIC(Quadrants(64, 48)), "private", "image/heic", 64, 48},
  };
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Upload(
        &c.data,
        {{"privacy", c.privacy}, {"title", "  " + std::string(c.name) + "  "}, {"tags", "a, b,,c"}},
        std::string(c.name) + ".file");
    ASSERT_EQ(r.status, 201) << r.body;
    json p = Parse(r);
    ids.push_back(p["id"]);
    EXPECT_EQ(p["title"], c.name) << "trimmed";
    EXPECT_EQ(p["width"], c.w);
    EXPECT_EQ(p["height"], c.h);
    EXPECT_EQ(p["privacy"], c.privacy);
    EXPECT_EQ(p["tags"], json::parse(R"(["a","b","c"])"));
    EXPECT_EQ(p["albums"], json::array());
    photos::Photo ph = Get(p["id"]);
    EXPECT_EQ(ph.MimeType, c.mime);
    EXPECT_EQ(ph.OrigFilename, std::string(c.name) + ".file");
    EXPECT_EQ(ph.Checksum, photos::checksumFor(c.data));
    for (storage::Size size : storage::kAllSizes) {
      std::string type;
      std::string bytes = Object(ph, size, &type);
      // Every size exists. The original keeps the uploaded bytes and mime type, and every other
      // size is WebP.
      ASSERT_FALSE(bytes.empty()) << size;
      EXPECT_EQ(type, size == storage::kOriginal ? std::string(c.mime) : "image/webp") << size;
      if (size == storage::kOriginal) EXPECT_EQ(bytes, c.data);
      const std::string other = ph.Privacy == "public" ? "private" : "public";
      // Each photo's objects live only in the bucket matching its privacy.
      EXPECT_FALSE(Exists(ph.StorageKey, other, size)) << "only in its own bucket";
    }
  }
  // Two photos per bucket, four objects each, gives 8 in each bucket. The concurrent test's count
  // of 4 for one photo agrees.
  EXPECT_EQ(PublicObjects(), 8u);
  EXPECT_EQ(PrivateObjects(), 8u);

  // Camera data from the JPEG's metadata, names normalised.
  json first = Parse(Call("GET", "/api/photos/" + std::to_string(ids[0])));
  EXPECT_EQ(first["camera_make"], "Nikon");
  EXPECT_EQ(first["camera_model"], "D750");
  EXPECT_EQ(first["lens"], "24-120mm f/4");
  EXPECT_EQ(first["aperture"], "f/5.6");
  EXPECT_NEAR(first["lat"].get<double>(), 48.5, 1e-9);
  EXPECT_NEAR(first["lon"].get<double>(), 2.25, 1e-9);
  EXPECT_EQ(Get(ids[0]).CameraMake, "Nikon");
  // A public photo's URLs point straight at the public bucket, not at an application route.
  EXPECT_EQ(first["urls"]["thumb"],
            s3_->PublicBaseURL() + "/" + storage::ObjectKey(Get(ids[0]).StorageKey, "thumb"));

  // Listing and gallery (owner) show them all.
  json list = Parse(Call("GET", "/api/photos?limit=10"));
  EXPECT_EQ(list["photos"].size(), 4u);
  // A visitor (no cookie) sees only the two public photos, the JPEG and the GIF.
  json visitor = Parse(Call("GET", "/api/photos?limit=10", "", "", false));
  EXPECT_EQ(visitor["photos"].size(), 2u);
  EXPECT_EQ(Parse(Call("GET", "/api/photos/gallery"))["photos"].size(), 4u);
  EXPECT_EQ(Parse(Call("GET", "/api/photos/gallery", "", "", false))["photos"].size(), 2u);

  // The same bytes again: 409, nothing processed or stored.
  Response dup = Upload(&jpeg, {{"privacy", "private"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(Parse(dup), json::parse(R"({"error":"already in the library","duplicate_of_ids":[)" +
                                    std::to_string(ids[0]) + "]}"));
  EXPECT_EQ(PublicObjects(), 8u);
  EXPECT_EQ(PrivateObjects(), 8u);
}

TEST_F(UploadTest, BadUploadsStoreNothing) {
  const std::string jpeg = CameraJPEG(1);
  const std::string text = "just some text, not an image";
  ASSERT_TRUE(Exec("INSERT INTO people (id, name) VALUES (3, 'Ana'), (5, 'Bo'), (7, 'Cy');"));
  struct Case {
    const char* name;
    const std::string* file;
    std::map<std::string, std::string> fields;
    int status;
    std::string error_prefix;
  };
  // Errors are matched by prefix because the "not an image" message has decoder detail appended
  // after the fixed text.
  const Case cases[] = {
      {"no file", nullptr, {}, 400, "missing file"},
      {"not an image", &text, {}, 400, "process image: unsupported or unreadable image: "},
      {"privacy Public",
       &jpeg,
       {{"privacy", "Public"}},
       400,
       "privacy must be \"public\" or \"private\": got \"Public\""},
      {"bad person_ids", &jpeg, {{"person_ids", "3,x"}}, 400, "invalid person_ids"},
      {"bad album_ids", &jpeg, {{"album_ids", "1;2"}}, 400, "invalid album_ids"},
      {"unknown person", &jpeg, {{"person_ids", "3, 999"}}, 400, "invalid person id: 999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Upload(c.file, c.fields);
    EXPECT_EQ(r.status, c.status) << r.body;
    std::string error = Parse(r)["error"];
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
  }
  // The unknown-person upload is processed and stored before the person check fails, so this zero
  // shows that its objects were deleted again.
  EXPECT_EQ(PublicObjects() + PrivateObjects(), 0u)
      << "the unknown person's upload had its objects removed";
  // No row holds this JPEG's checksum, so the valid upload of the same file further down is not a
  // duplicate.
  EXPECT_EQ(photos_->FindIDsByChecksum(kCtx, photos::checksumFor(jpeg))->size(), 0u);

  // Anyone but the owner is refused before anything is read.
  Request anon;
  // A visitor gets 401 even though the body is not valid multipart.
  EXPECT_EQ(Call("POST", "/api/photos", "x", "multipart/form-data; boundary=b", false).status, 401);

  // People given as "3, ,5,,7" are 3, 5 and 7; no privacy means the site's
  // default (public unless changed).
  Response ok = Upload(&jpeg, {{"person_ids", "3, ,5,,7"}});
  ASSERT_EQ(ok.status, 201) << ok.body;
  json p = Parse(ok);
  EXPECT_EQ(p["privacy"], "public");
  EXPECT_EQ(p["people"].size(), 3u);
  // Changes the site default, so the next upload without a privacy field comes out private.
  ASSERT_TRUE(settings_->SetDefaultUploadPrivacy(kCtx, "private"));
  std::string png = media::testutil::EncodePNG(Quadrants(20, 20));
  json later = Parse(Upload(&png));
  EXPECT_EQ(later["privacy"], "private");
  // No time in the file's metadata: the time of the upload.
  auto taken = ParseDBTime(
      Get(later["id"]).TakenAt == kZeroTime ? "" : photos::formatTime(Get(later["id"]).TakenAt));
  ASSERT_TRUE(taken);
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *taken), std::chrono::minutes(1));

  // Prepare on its own: an empty privacy means private.
  std::string gif = media::testutil::EncodeGIF(Quadrants(12, 12));
  photos::CreateInput in;
  in.Raw = gif;
  // Prepare stores renditions before any row exists: the thumb is already in the private bucket.
  // ByteSize equals the raw input length.
  auto prepared = photos_->Prepare(kCtx, in);
  ASSERT_TRUE(prepared) << prepared.error().Message();
  EXPECT_EQ(prepared->Input.Privacy, "private");
  EXPECT_TRUE(Exists(prepared->StorageKey, "private", storage::kThumb));
  EXPECT_EQ(prepared->ByteSize, static_cast<int64_t>(gif.size()));
}

TEST_F(UploadTest, ConcurrentUploadsOfOneFileKeepOnePhoto) {
  const std::string jpeg = CameraJPEG(2);
  std::vector<int> statuses(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of statuses, and join precedes every read.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { statuses[i] = Upload(&jpeg, {{"privacy", "public"}}).status; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 3);
  EXPECT_EQ(photos_->FindIDsByChecksum(kCtx, photos::checksumFor(jpeg))->size(), 1u);
  // Only the winning upload's four renditions remain in the public bucket.
  EXPECT_EQ(PublicObjects(), 4u) << "the losers' objects were removed";
}

TEST_F(UploadTest, PrivacyMovesObjectsAndPurges) {
  const std::string jpeg = CameraJPEG(3);
  int64_t id = Parse(Upload(&jpeg, {{"privacy", "public"}}))["id"];
  const std::string key = Get(id).StorageKey;
  const std::string path = "/api/photos/" + std::to_string(id);

  // Setting the privacy the photo already has returns 200 without a purge.
  Response same = Call("PATCH", path, R"({"privacy":"public"})");
  EXPECT_EQ(same.status, 200);
  EXPECT_TRUE(purges_.empty()) << "nothing to do, nothing done";

  Response priv = Call("PATCH", path, R"({"privacy":"private"})");
  ASSERT_EQ(priv.status, 200) << priv.body;
  EXPECT_EQ(Parse(priv)["privacy"], "private");
  // A private original is served through the application's image route rather than a bucket URL.
  EXPECT_EQ(Parse(priv)["urls"]["o"], path + "/image/o");
  for (storage::Size size : storage::kAllSizes) {
    EXPECT_TRUE(Exists(key, "private", size)) << size;
    EXPECT_FALSE(Exists(key, "public", size)) << size;
  }
  {
    std::lock_guard lock(cdn_mu_);
    // Going private sends two purges, by tag and by URL, and the second one names the storage key.
    ASSERT_EQ(purges_.size(), 2u) << "purged by tag and by URL";
    EXPECT_NE(purges_[1].find(key), std::string::npos);
  }

  // Back to public, but the old copies cannot be removed: still 200, the
  // row says public, and the log says what is left behind.
  storer_->fail_delete = true;
  Response pub = Call("PATCH", path, R"({"privacy":"public","title":"T"})");
  ASSERT_EQ(pub.status, 200) << pub.body;
  EXPECT_EQ(Parse(pub)["privacy"], "public");
  EXPECT_EQ(Parse(pub)["title"], "T");
  EXPECT_NE(Log().find("privacy changed but cleanup failed"), std::string::npos) << Log();
  EXPECT_NE(Log().find("failed to remove old private-bucket copies — orphaned"), std::string::npos);
  EXPECT_TRUE(Exists(key, "private", storage::kLarge));
  storer_->fail_delete = false;

  // A failed copy changes nothing.
  storer_->fail_copy = true;
  Response failed = Call("PATCH", path, R"({"privacy":"private"})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(Get(id).Privacy, "public");
  auto direct = photos_->SetPrivacy(kCtx, id, "private");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().Message(),
            "copy renditions to private bucket (privacy unchanged, safe to retry): injected copy "
            "failure");
}

TEST_F(UploadTest, RotateRendersFromTheOriginal) {
  // 4:4:4 chroma at quality 95 keeps the quadrant colours distinct in every rendition.
  std::string jpeg =
      media::testutil::EncodeJPEG(Quadrants(64, 32), 95, media::testutil::Chroma::k444);
  int64_t id = Parse(Upload(&jpeg, {{"privacy", "private"}}))["id"];
  const std::string path = "/api/photos/" + std::to_string(id) + "/rotate";
  const std::string thumb0 = Object(Get(id), storage::kThumb);
  const int want[] = {90, 180, 270, 0};
  for (int turn = 0; turn < 4; ++turn) {
    Response r = Call("POST", path, R"({"direction":"cw"})");
    ASSERT_EQ(r.status, 200) << r.body;
    json p = Parse(r);
    EXPECT_EQ(p["rotation"], want[turn]);
    // Odd rotations (90 and 270) swap the sides, so the width reads 32. At 180 and 0 it is 64
    // again.
    EXPECT_EQ(p["width"], turn % 2 == 0 ? 32 : 64);
    std::string thumb = Object(Get(id), storage::kThumb);
    if (turn < 3) EXPECT_NE(thumb, thumb0) << turn;
    // The thumb matches byte for byte after 360 degrees because each rotation re-renders from the
    // untouched original, not from the previous rendition.
    if (turn == 3) EXPECT_EQ(thumb, thumb0) << "four turns render the original's thumb again";
  }
  EXPECT_EQ(Object(Get(id), storage::kOriginal), jpeg) << "the original is never rewritten";
  // One counter-clockwise turn from 0 gives 270.
  EXPECT_EQ(Parse(Call("POST", path, R"({"direction":"ccw"})"))["rotation"], 270);
  Response left = Call("POST", path, R"({"direction":"left"})");
  EXPECT_EQ(left.status, 400);
  EXPECT_EQ(Parse(left)["error"], "direction must be \"cw\" or \"ccw\"");
}

TEST_F(UploadTest, ImagesAndDownloads) {
  const std::string jpeg = CameraJPEG(4);
  int64_t pub = Parse(Upload(&jpeg, {{"privacy", "public"}}))["id"];
  // A stored name with a quote, a backslash and a control character.
  ASSERT_TRUE(
      Exec("UPDATE photos SET orig_filename = ' my\"holi' || char(9) || 'day\\.jpg ' "
           "WHERE id = " +
           std::to_string(pub)));
  std::string png = media::testutil::EncodePNG(Quadrants(10, 10));
  int64_t priv = Parse(Upload(&png, {{"privacy", "private"}}, "secret.png"))["id"];
  const std::string pub_path = "/api/photos/" + std::to_string(pub);
  const std::string priv_path = "/api/photos/" + std::to_string(priv);

  // A visitor asking for a public original is redirected to the public bucket object.
  Response redirect = Call("GET", pub_path + "/image/o", "", "", false);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(*redirect.Find("Location"),
            s3_->PublicBaseURL() + "/" + storage::ObjectKey(Get(pub).StorageKey, "o"));
  EXPECT_EQ(Call("GET", pub_path + "/image/huge").status, 400);
  EXPECT_EQ(Parse(Call("GET", pub_path + "/image/huge"))["error"], "invalid size");

  // A private photo gives a visitor the same 404 as a photo that does not exist.
  for (const char* what : {"/image/thumb", "/download"}) {
    Response anon = Call("GET", priv_path + what, "", "", false);
    EXPECT_EQ(anon.status, 404) << what;
    EXPECT_EQ(Parse(anon)["error"], "photo not found");
  }
  Response img = Call("GET", priv_path + "/image/thumb");
  ASSERT_EQ(img.status, 200);
  EXPECT_EQ(*img.Find("Content-Type"), "image/webp");
  EXPECT_EQ(*img.Find("Cache-Control"), "private, max-age=3600");
  EXPECT_EQ(img.body, Object(Get(priv), storage::kThumb));

  Response dl = Call("GET", pub_path + "/download", "", "", false);
  ASSERT_EQ(dl.status, 200);
  // The quote, tab, backslash and surrounding spaces are all removed from the stored name, leaving
  // myholiday.jpg.
  EXPECT_EQ(*dl.Find("Content-Disposition"), "attachment; filename=\"myholiday.jpg\"");
  EXPECT_EQ(*dl.Find("Content-Type"), "image/jpeg");
  // Public downloads carry no Cache-Control header, unlike the private thumb above.
  EXPECT_EQ(dl.Find("Cache-Control"), nullptr);
  EXPECT_EQ(dl.body, jpeg);

  // An older row without file name or checksum: a default name, and the
  // checksum is recorded on the way.
  ASSERT_TRUE(Exec("UPDATE photos SET orig_filename = '', checksum = NULL WHERE id = " +
                   std::to_string(priv)));
  Response named = Call("GET", priv_path + "/download");
  ASSERT_EQ(named.status, 200);
  // The default name ends in .jpg even though the stored original is a PNG.
  EXPECT_EQ(*named.Find("Content-Disposition"),
            "attachment; filename=\"photo-" + std::to_string(priv) + ".jpg\"");
  // The download records the missing checksum from the original's bytes.
  EXPECT_EQ(Get(priv).Checksum, photos::checksumFor(png));
}

TEST_F(UploadTest, UpdatesAndAlbums) {
  const std::string jpeg = CameraJPEG(5);
  // Album 10 already holds photo 900 at position 4. Album 11 starts empty.
  ASSERT_TRUE(
      Exec("INSERT INTO people (id, name) VALUES (1, 'Ana');"
           "INSERT INTO albums (id, title, privacy) VALUES (10, 'Full', 'public'), (11, 'Empty', "
           "'public');"
           "INSERT INTO photos (id, storage_key, privacy) VALUES (900, 'x900', 'public');"
           "INSERT INTO album_photos (album_id, photo_id, position) VALUES (10, 900, 4);"));
  Response up = Upload(&jpeg, {{"tags", "sea,sky"}, {"person_ids", "1"}, {"album_ids", "10"}});
  ASSERT_EQ(up.status, 201) << up.body;
  // The upload response was built before the albums were added, so it lists none even though the
  // photo is in album 10.
  EXPECT_EQ(Parse(up)["albums"], json::array()) << "read before the albums were added";
  int64_t id = Parse(up)["id"];
  const std::string path = "/api/photos/" + std::to_string(id);
  json now = Parse(Call("GET", path));
  ASSERT_EQ(now["albums"].size(), 1u);
  auto position = [&](int album) {
    return db_->Read()
        .Acquire(kCtx)
        .value()
        ->QueryValue<int64_t>(
            "SELECT position FROM album_photos WHERE album_id = ? AND photo_id = ?", album, id)
        .value();
  };
  // A photo added to an album goes after its highest position, so 4 + 1 = 5.
  EXPECT_EQ(position(10), 5) << "at the end of the album";

  json p = Parse(Call("PATCH", path, R"({"title":"  New  ","album_ids":[10,11]})"));
  EXPECT_EQ(p["title"], "New");
  EXPECT_EQ(p["tags"], json::parse(R"(["sea","sky"])")) << "tags untouched without \"tags\"";
  EXPECT_EQ(position(10), 5) << "an album it stays in keeps its position";
  EXPECT_EQ(position(11), 0);

  // An unknown person rejects the whole edit, and the title from the same request is not applied.
  Response bad = Call("PATCH", path, R"({"title":"Other","person_ids":[1,404]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Parse(bad)["error"], "invalid person id: 404");
  EXPECT_EQ(Get(id).Title, "New") << "nothing of the failed request applied";

  // The privacy change is committed before the person check fails, so it survives the 400.
  Response mixed = Call("PATCH", path, R"({"privacy":"private","person_ids":[404]})");
  EXPECT_EQ(mixed.status, 400);
  EXPECT_EQ(Get(id).Privacy, "private") << "the privacy step stands";

  json cleared = Parse(Call("PATCH", path, R"({"tags":[],"person_ids":[]})"));
  EXPECT_EQ(cleared["tags"], json::array());
  EXPECT_EQ(cleared["people"], json::array());
  auto search = db_->Read().Acquire(kCtx).value()->QueryValue<std::string>(
      "SELECT search_text FROM photos WHERE id = ?", id);
  // Clearing tags also rewrites search_text, so the old tag "sea" is gone from it.
  EXPECT_EQ(search->find("sea"), std::string::npos) << *search;
}

TEST_F(UploadTest, DeleteRemovesObjectsAndLinks) {
  const std::string jpeg = CameraJPEG(6);
  int64_t id = Parse(Upload(&jpeg, {{"privacy", "public"}}))["id"];
  const std::string key = Get(id).StorageKey;
  ASSERT_TRUE(
      Exec("INSERT INTO albums (id, title, privacy, cover_photo_id) VALUES (20, 'A', "
           "'public', " +
           std::to_string(id) +
           ");"
           "INSERT INTO album_photos (album_id, photo_id, position) VALUES (20, " +
           std::to_string(id) + ", 0);"));
  Response del = Call("DELETE", "/api/photos/" + std::to_string(id));
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(Parse(del), json::parse(R"({"ok":true})"));
  // Deleting a photo removes its objects, its album links and the album cover pointing at it, and
  // sends two purges.
  EXPECT_FALSE(Exists(key, "public", storage::kOriginal));
  EXPECT_EQ(PublicObjects(), 0u);
  EXPECT_EQ(Call("GET", "/api/photos/" + std::to_string(id)).status, 404);
  auto conn = db_->Read().Acquire(kCtx).value();
  EXPECT_EQ(
      conn->QueryValue<int64_t>("SELECT COUNT(*) FROM album_photos WHERE album_id = 20").value(),
      0);
  EXPECT_FALSE(
      conn->QueryValue<std::optional<int64_t>>("SELECT cover_photo_id FROM albums WHERE id = 20")
          .value());
  {
    std::lock_guard lock(cdn_mu_);
    EXPECT_EQ(purges_.size(), 2u);
  }

  // Objects that cannot be removed: the photo is gone all the same, and the
  // answer carries the warning.
  std::string other = CameraJPEG(7);
  int64_t id2 = Parse(Upload(&other, {{"privacy", "private"}}))["id"];
  // With object deletion failing, the row is still removed. The 200 reply carries a warning, and a
  // second delete finds nothing.
  storer_->fail_delete = true;
  Response warn = Call("DELETE", "/api/photos/" + std::to_string(id2));
  ASSERT_EQ(warn.status, 200);
  EXPECT_EQ(Parse(warn)["warning"],
            "photo deleted, but failed to remove its storage objects — orphaned, not "
            "user-visible, needs manual cleanup: injected delete failure");
  EXPECT_EQ(Call("DELETE", "/api/photos/" + std::to_string(id2)).status, 404);
}

}  // namespace
}  // namespace vt::http
