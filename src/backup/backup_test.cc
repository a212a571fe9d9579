/*
 * Tests snapshot naming, snapshot consistency under concurrent writes, and the backup tool's whole
 * run against a local S3-compatible test server. QuietLog is a global environment that silences
 * the log sink for every test. VaultTest points the program's configuration variables at the
 * fixture server and a temporary directory, then builds its own Store so the tests can inspect the
 * bucket. SeedBackups writes dated placeholder objects straight into the private bucket, so
 * pruning has old keys to remove.
 */
#include "backup/backup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "storage/s3server_fixture.h"

namespace vt::backup {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

const Context kCtx = Context::Background();

class QuietLog : public testing::Environment {
 public:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
  }
};
// Registering during static initialisation is what installs the environment; the pointer itself is
// never read.
const auto* const kQuiet = testing::AddGlobalTestEnvironment(new QuietLog);

TEST(SnapshotNameTest, UsesTheUTCDate) {
  // 23:30 on 7 March in UTC is already 8 March east of Greenwich; the name
  // follows UTC whatever the local zone.
  setenv("TZ", "Asia/Tokyo", 1);
  // tzset makes the C library reread TZ; the test then unsets TZ and calls tzset again so later
  // tests run in the default zone.
  tzset();
  EXPECT_EQ(SnapshotName(sys_days{2025y / March / 7} + 23h + 30min),
            "vantorio-backup-2025-03-07.db");
  unsetenv("TZ");
  tzset();
}

TEST(WriteToTest, SnapshotIsConsistentWhileWritesGoOn) {
  testutil::TempDir dir;
  auto db = db::DB::Open(dir.File("photos.db"));
  ASSERT_TRUE(db) << db.error().Message();
  // Every write transaction adds a tag and a photo together, so any
  // consistent moment has as many of one as of the other.
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    // stop is checked on each iteration so the main thread can end the loop, and commits counts
    // only transactions that succeeded.
    for (int i = 0; !stop; ++i) {
      auto r = (*db)->Writer().Do(kCtx, [i](db::Tx& tx) -> Result<> {
        VT_TRY(tx.Exec("INSERT INTO tags (name) VALUES (?)", "t" + std::to_string(i)));
        VT_TRY(tx.Exec("INSERT INTO photos (storage_key) VALUES (?)", "k" + std::to_string(i)));
        return {};
      });
      if (r) ++commits;
    }
  });
  while (commits < 50) std::this_thread::yield();
  Service svc(**db);
  for (int n = 0; n < 3; ++n) {
    std::string path = dir.File("snap" + std::to_string(n) + ".db");
    ASSERT_TRUE(svc.WriteTo(kCtx, path));
    auto snap = db::Conn::Open("file:" + path, {});
    ASSERT_TRUE(snap);
    EXPECT_EQ((*snap)->QueryValue<std::string>("PRAGMA integrity_check").value(), "ok");
    int64_t tags = (*snap)->QueryValue<int64_t>("SELECT COUNT(*) FROM tags").value();
    int64_t photos = (*snap)->QueryValue<int64_t>("SELECT COUNT(*) FROM photos").value();
    // Equal counts show that each snapshot saw whole transactions only, never a tag without its
    // photo.
    EXPECT_EQ(tags, photos);
    EXPECT_GE(tags, 50);
    EXPECT_EQ((*snap)->QueryValue<int64_t>("SELECT MAX(version_id) FROM schema_version").value(),
              19);
  }
  int before = commits;
  while (commits < before + 20) std::this_thread::yield();  // the writer never stalled
  stop = true;
  writer.join();

  // snap0.db was written in the loop above, so this call targets a path that already exists.
  auto exists = svc.WriteTo(kCtx, dir.File("snap0.db"));
  EXPECT_FALSE(exists) << "an existing file is never overwritten";
}

// The backup tool's run against a real S3-compatible server, configured
// through the environment like the program.
class VaultTest : public testing::Test {
 protected:
  void SetUp() override {
    auto cfg = s3_.StoreConfig();
    // RunVault loads its configuration from these variables; the last test shows that config::Load
    // fails without SESSION_SECRET.
    setenv("SESSION_SECRET", std::string(32, 's').c_str(), 1);
    setenv("S3_ENDPOINT", cfg.Endpoint.c_str(), 1);
    setenv("S3_PUBLIC_KEY_ID", cfg.PublicKeyID.c_str(), 1);
    setenv("S3_PUBLIC_SECRET", cfg.PublicAppKey.c_str(), 1);
    setenv("S3_PUBLIC_BUCKET", cfg.PublicBucket.c_str(), 1);
    setenv("S3_PRIVATE_KEY_ID", cfg.PrivateKeyID.c_str(), 1);
    setenv("S3_PRIVATE_SECRET", cfg.PrivateAppKey.c_str(), 1);
    setenv("S3_PRIVATE_BUCKET", cfg.PrivateBucket.c_str(), 1);
    setenv("PUBLIC_IMAGE_BASE_URL", cfg.PublicBaseURL.c_str(), 1);
    setenv("DB_PATH", dir_.File("data/photos.db").c_str(), 1);
    // TMPDIR steers the tool's temporary directories into dir_/tmp, so the tests can check that it
    // ends up empty; TearDown unsets it again.
    setenv("TMPDIR", dir_.File("tmp").c_str(), 1);
    unsetenv("VANTORIO_CONFIG");
    fs::create_directories(dir_.File("tmp"));
    auto store = storage::Store::New(cfg);
    ASSERT_TRUE(store);
    store_ = std::move(*store);
  }
  void TearDown() override { unsetenv("TMPDIR"); }

  void SeedBackups(int n) {
    httpclient::Client http({});
    auto cfg = s3_.StoreConfig();
    storage::S3Bucket priv(http, *storage::ParseEndpoint(cfg.Endpoint, ""),
                           {cfg.PrivateKeyID, cfg.PrivateAppKey, "us-east-1"}, cfg.PrivateBucket);
    for (int i = 0; i < n; ++i) {
      // Keys dated 2020-01-01 through 2020-01-n sort before today's date, so they are always the
      // oldest.
      ASSERT_TRUE(priv.Put(kCtx, fmt::format("backups/vantorio-backup-2020-01-{:02}.db", i + 1),
                           "old", "application/vnd.sqlite3"));
    }
  }

  std::vector<std::string> Keys() { return store_->ListBackupKeys(kCtx).value(); }

  testutil::TempDir dir_;
  testutil::S3Server s3_;
  std::unique_ptr<storage::Store> store_;
};

TEST_F(VaultTest, UploadsSnapshotAndPrunesOldest) {
  SeedBackups(16);
  // 16 seeded keys plus today's upload make 17, and keep 14 removes three, which leaves 2020-01-04
  // first.
  ASSERT_TRUE(RunVault(14));
  auto keys = Keys();
  ASSERT_EQ(keys.size(), 14u);
  std::string today = "backups/" + SnapshotName(system_clock::now());
  EXPECT_EQ(keys.back(), today);
  EXPECT_EQ(keys.front(), "backups/vantorio-backup-2020-01-04.db") << "the three oldest went";

  // The uploaded object is a usable database.
  httpclient::Client http({});
  auto got = http.Do(kCtx, {.url = s3_.Endpoint() + "/vt-private/" + today});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->body.starts_with(std::string("SQLite format 3\0", 16)));

  // A second run the same day replaces the same key and counts it once.
  ASSERT_TRUE(RunVault(14));
  EXPECT_EQ(Keys(), keys);
  EXPECT_TRUE(fs::is_empty(dir_.File("tmp"))) << "temporary directories are removed";
}

TEST_F(VaultTest, KeepZeroOrNegativeDeletesEverything) {
  SeedBackups(2);
  // With keep 0 the pruning step runs after the upload, so today's snapshot is deleted too.
  ASSERT_TRUE(RunVault(0));
  EXPECT_TRUE(Keys().empty()) << "even the backup just uploaded";
  SeedBackups(1);
  // A negative keep is clamped to 0, so the result is the same as above.
  ASSERT_TRUE(RunVault(-3));
  EXPECT_TRUE(Keys().empty());
}

TEST_F(VaultTest, FailuresNameTheirStep) {
  // A wrong key ID passes the configuration and snapshot steps and fails only at upload, so the
  // message starts with that step's context, and the temporary directory is still removed.
  setenv("S3_PRIVATE_KEY_ID", "WRONG", 1);
  auto r = RunVault(14);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("upload: upload backup backups/vantorio-backup-"))
      << r.error().Message();
  EXPECT_NE(r.error().Message().find("InvalidAccessKeyId"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_.File("tmp")));

  // Without the secret, configuration loading fails before any other step runs.
  unsetenv("SESSION_SECRET");
  r = RunVault(14);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("config: missing required config"))
      << r.error().Message();
}

}  // namespace
}  // namespace vt::backup
