#include "settings/settings.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"

namespace vt::settings {
namespace {

const Context kCtx = Context::Background();

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    svc_ = std::make_unique<Service>(*db_);
    ASSERT_TRUE(db_->Writer().Do(kCtx, [](db::Tx& tx) {
      return tx.ExecScript(
          "INSERT INTO photos (id, storage_key, privacy) VALUES (1, 'a', 'public'), (2, 'b', "
          "'private')");
    }));
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Service> svc_;
};

TEST_F(SettingsTest, ValidationAndUpserts) {
  auto fresh = svc_->Get(kCtx).value();
  EXPECT_EQ(fresh.Style, "classic");
  EXPECT_EQ(fresh.DefaultUploadPrivacy, "public");
  EXPECT_FALSE(fresh.AboutPhotoID);

  struct {
    Result<> result;
    const Error* sentinel;
    const char* text;
  } refused[] = {
      {svc_->SetStyle(kCtx, "Classic"), &kErrInvalidStyle, "invalid style: \"Classic\""},
      {svc_->SetDonationURL(kCtx, "HTTPS://x"), &kErrInvalidDonationURL,
       "invalid donation URL: \"HTTPS://x\""},
      {svc_->SetMastodonURL(kCtx, "ftp://x"), &kErrInvalidSocialURL,
       "invalid social link URL: \"ftp://x\""},
      {svc_->SetDefaultUploadPrivacy(kCtx, "friends"), &kErrInvalidUploadPrivacy,
       "invalid default upload privacy: \"friends\""},
      {svc_->SetAboutPhotoID(kCtx, 9), &kErrInvalidAboutPhoto,
       "about photo must be an existing public photo: photo 9 does not exist"},
      {svc_->SetAboutPhotoID(kCtx, 2), &kErrInvalidAboutPhoto,
       "about photo must be an existing public photo: photo 2 is not public"},
      {svc_->SetAutoUpdate(kCtx, "", std::nullopt), &kErrInvalidUpdateMode,
       "update mode must be \"idle\", \"scheduled\" or \"off\": got \"\""},
  };
  for (const auto& r : refused) {
    ASSERT_FALSE(r.result) << r.text;
    EXPECT_TRUE(r.result.error().Is(*r.sentinel));
    EXPECT_EQ(r.result.error().Message(), r.text);
  }
  for (const char* bad : {"24:00", "9:30", "09:60", "09:30 ", "0930"}) {
    auto r = svc_->SetAutoUpdate(kCtx, std::nullopt, std::string(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(kErrInvalidUpdateTime));
  }
  EXPECT_EQ(svc_->Get(kCtx).value().Style, "classic") << "nothing written when refused";

  ASSERT_TRUE(svc_->SetStyle(kCtx, "bold"));
  ASSERT_TRUE(svc_->SetDonationURL(kCtx, "https://give.test"));
  ASSERT_TRUE(svc_->SetAboutPhotoID(kCtx, 1));
  ASSERT_TRUE(svc_->SetTessivoURL(kCtx, "http://t.test"));
  ASSERT_TRUE(svc_->SetAutoUpdate(kCtx, "off", "00:00"));
  ASSERT_TRUE(svc_->SetAutoUpdate(kCtx, std::nullopt, "23:59"));
  auto s = svc_->Get(kCtx).value();
  EXPECT_EQ(s.Style, "bold");
  EXPECT_EQ(s.DonationURL, "https://give.test");
  EXPECT_EQ(*s.AboutPhotoID, 1);
  EXPECT_EQ(s.TessivoURL, "http://t.test");
  auto au = svc_->GetAutoUpdate(kCtx).value();
  EXPECT_EQ(au.Mode, "off");
  EXPECT_EQ(au.Time, "23:59");

  ASSERT_TRUE(svc_->SetDonationURL(kCtx, ""));
  EXPECT_EQ(svc_->Get(kCtx).value().DonationURL, "") << "an empty link removes it";

  // A missing row is recreated by the next upsert.
  ASSERT_TRUE(db_->Writer().Do(
      kCtx, [](db::Tx& tx) { return tx.ExecScript("DELETE FROM site_settings"); }));
  EXPECT_EQ(svc_->Get(kCtx).value().Style, "classic");
  EXPECT_EQ(svc_->GetAutoUpdate(kCtx).value().Time, "03:00");
  ASSERT_TRUE(svc_->SetStyle(kCtx, "mono"));
  EXPECT_EQ(svc_->Get(kCtx).value().Style, "mono");
  EXPECT_TRUE(svc_->Ping(kCtx));
}

}  // namespace
}  // namespace vt::settings
