/*
 * Tests the bcrypt helpers, token signing and parsing edge cases, and the Service against a fresh
 * database. The database has no admin row until SetPassword runs.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>

#include "auth/bcrypt.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/testutil.h"

namespace vt::auth {
namespace {

const Context kCtx = Context::Background();
const std::string kSecret(32, 'k');

TEST(BcryptTest, HashesAndChecks) {
  auto h = HashPassword("correct horse");
  ASSERT_TRUE(h) << h.error().Message();
  // The hash has the "$2a$" prefix with cost 10 and the usual 60-character bcrypt length.
  EXPECT_TRUE(h->starts_with("$2a$10$")) << *h;
  EXPECT_EQ(h->size(), 60u);
  EXPECT_TRUE(CheckPassword("correct horse", *h));
  EXPECT_FALSE(CheckPassword("correct horsE", *h));
  EXPECT_FALSE(CheckPassword("x", "not a hash"));
  EXPECT_NE(*HashPassword("correct horse"), *h) << "fresh salt each time";
  EXPECT_TRUE(HashPassword(std::string(72, 'a')));
  auto too_long = HashPassword(std::string(73, 'a'));
  ASSERT_FALSE(too_long);
  // 72 bytes is bcrypt's limit; one byte more is rejected rather than truncated.
  EXPECT_EQ(too_long.error().Message(), "bcrypt: password length exceeds 72 bytes");
}

TEST(TokenTest, SignAndVerify) {
  auto [token, expires] = signToken(kSecret, 3, 1000);
  // 31536000 is 365 × 24 × 3600, the session lifetime.
  EXPECT_EQ(expires, 1000 + 31536000);
  auto c = verifyToken(kSecret, token, 2000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->IssuedAt, 1000);
  EXPECT_EQ(c->Epoch, 3);

  EXPECT_TRUE(verifyToken(kSecret, token, expires)) << "valid through its expiry second";
  EXPECT_TRUE(verifyToken(kSecret, token, expires + 1).error().Is(kErrTokenExpired));
  EXPECT_TRUE(verifyToken(std::string(32, 'x'), token, 2000).error().Is(kErrBadSignature));

  std::string flipped = token;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  EXPECT_TRUE(verifyToken(kSecret, flipped, 2000).error().Is(kErrBadSignature));

  auto two_fields = [&](std::string claims) {
    return Base64URLEncode(claims) + "." + Base64URLEncode(HmacSha256(kSecret, claims));
  };
  // two_fields signs its claims correctly, so those cases reach the format checks rather than the
  // signature check. The test expects ".x" and ".ab=" to fail decoding.
  for (const std::string& bad :
       {std::string("nodot"), token + ".x", two_fields("1:2"), two_fields("1:2:3:4"),
        two_fields("1:x:3"), two_fields("1::3"), token.substr(0, token.find('.')) + ".ab="}) {
    auto r = verifyToken(kSecret, bad, 2000);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(kErrMalformedToken)) << bad << ": " << r.error().Message();
  }
}

class AuthServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("photos.db")).value());
    svc_ = std::make_unique<Service>(kSecret, *db_);
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Service> svc_;
};

TEST_F(AuthServiceTest, NoAccountMeansNoSignIn) {
  EXPECT_EQ(svc_->VerifyPassword(kCtx, "owner", "whatever").value(), false);
  EXPECT_TRUE(svc_->IssueSession(kCtx).error().Is(kErrNoAdmin));
  EXPECT_TRUE(svc_->Username(kCtx).error().Is(kErrNoAdmin));
  EXPECT_TRUE(svc_->Logout(kCtx).error().Is(kErrNoAdmin));
  // The token is correctly signed, but with no admin row currentEpoch fails, so it is rejected.
  auto [token, exp] = signToken(kSecret, 0, 1);
  EXPECT_FALSE(svc_->VerifySession(kCtx, token));
}

TEST_F(AuthServiceTest, PasswordsSessionsAndRevocation) {
  ASSERT_TRUE(svc_->SetPassword(kCtx, "owner", "s3cret-pass"));
  EXPECT_TRUE(svc_->VerifyPassword(kCtx, "owner", "s3cret-pass").value());
  EXPECT_FALSE(svc_->VerifyPassword(kCtx, "owner", "wrong").value());
  EXPECT_FALSE(svc_->VerifyPassword(kCtx, "Owner", "s3cret-pass").value()) << "case-sensitive";
  EXPECT_EQ(svc_->Username(kCtx).value(), "owner");

  auto before = svc_->IssueSession(kCtx).value().first;
  EXPECT_TRUE(svc_->VerifySession(kCtx, before));
  ASSERT_TRUE(svc_->Logout(kCtx));
  EXPECT_FALSE(svc_->VerifySession(kCtx, before)) << "revoked by the epoch";
  auto after = svc_->IssueSession(kCtx).value().first;
  EXPECT_TRUE(svc_->VerifySession(kCtx, after));

  ASSERT_TRUE(svc_->SetPassword(kCtx, "new-owner", "another-pass"));
  EXPECT_FALSE(svc_->VerifySession(kCtx, after)) << "a new password ends every session";
  EXPECT_FALSE(svc_->VerifyPassword(kCtx, "owner", "another-pass").value());
  EXPECT_TRUE(svc_->VerifyPassword(kCtx, "new-owner", "another-pass").value());

  auto conn = db_->Read().Acquire(kCtx).value();
  // The epoch goes 1 after the first SetPassword, 2 after Logout and 3 after the second
  // SetPassword.
  EXPECT_EQ(conn->QueryValue<int64_t>("SELECT session_epoch FROM admin_user").value(), 3);

  auto too_long = svc_->SetPassword(kCtx, "owner", std::string(73, 'p'));
  ASSERT_FALSE(too_long);
  // Hashing errors surface wrapped with "hash password: ", and nothing is written.
  EXPECT_EQ(too_long.error().Message(), "hash password: bcrypt: password length exceeds 72 bytes");
}

}  // namespace
}  // namespace vt::auth
