/*
 * Owner authentication backed by the single admin_user row with id 1. Passwords are checked with
 * bcrypt. Sessions are HMAC-signed tokens that carry the stored session epoch. VerifySession
 * checks the signature, format and expiry, then compares the token's epoch with the current one.
 * Logout and SetPassword raise the epoch, which rejects every earlier token without keeping
 * per-session state.
 */
#include "auth/auth.h"

#include <fmt/format.h>

#include <charconv>

#include "auth/bcrypt.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/strings.h"

namespace vt::auth {
namespace {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// For now = 1000 and epoch 3, the claims are "1000:31537000:3".
std::pair<std::string, int64_t> signToken(std::string_view secret, int64_t epoch, int64_t now) {
  int64_t expires = now + kSessionLifetime.count();
  std::string claims = fmt::format("{}:{}:{}", now, expires, epoch);
  std::string mac = HmacSha256(secret, claims);
  return {Base64URLEncode(claims) + "." + Base64URLEncode(mac), expires};
}

Result<TokenClaims> verifyToken(std::string_view secret, std::string_view token, int64_t now) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return kErrMalformedToken;
  auto claims = Base64URLDecode(token.substr(0, dot));
  auto mac = Base64URLDecode(token.substr(dot + 1));  // a second "." fails to decode here
  if (!claims || !mac) return kErrMalformedToken;
  // The signature is checked before the claims are parsed, using a constant-time comparison.
  if (!ConstantTimeEqual(HmacSha256(secret, *claims), *mac)) return kErrBadSignature;

  TokenClaims c;
  std::string_view s = *claims;
  size_t a = s.find(':');
  // Requires exactly two colons. "1:2" finds no second colon and "1:2:3:4" finds a third. Empty
  // fields such as "1::3" fail ParseInt64.
  size_t b = a == std::string_view::npos ? a : s.find(':', a + 1);
  if (b == std::string_view::npos || s.find(':', b + 1) != std::string_view::npos ||
      !ParseInt64(s.substr(0, a), c.IssuedAt) ||
      !ParseInt64(s.substr(a + 1, b - a - 1), c.ExpiresAt) ||
      !ParseInt64(s.substr(b + 1), c.Epoch)) {
    return kErrMalformedToken;
  }
  // The check is strict, so a token is still accepted in its expiry second.
  if (now > c.ExpiresAt) return kErrTokenExpired;
  return c;
}

const std::string& Service::equaliser() {
  std::call_once(equaliser_once_, [this] {
    // Any fixed text; only the cost of checking against it matters.
    auto h = HashPassword("vantorio-timing-equaliser!");
    equaliser_hash_ = h ? *h : std::string();
  });
  return equaliser_hash_;
}

Result<bool> Service::VerifyPassword(const Context& ctx, std::string_view username,
                                     std::string_view password) {
  VT_ASSIGN_OR_WRAP(db::Pool::Handle conn, db_.Read().Acquire(ctx), "load admin user");
  VT_ASSIGN_OR_WRAP(db::Stmt stmt,
                    conn->Query("SELECT username, password_hash FROM admin_user WHERE id = 1"),
                    "load admin user");
  VT_ASSIGN_OR_WRAP(bool found, stmt.Step(), "load admin user");
  // The username comparison is constant-time. A wrong name or a missing row still pays one bcrypt
  // check against the equaliser hash, so timing does not show which part failed.
  if (found && ConstantTimeEqual(stmt.Text(0), username)) {
    return CheckPassword(password, stmt.Text(1));
  }
  (void)CheckPassword(password, equaliser());
  return false;
}

Result<std::string> Service::Username(const Context& ctx) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  auto name = conn->QueryValue<std::string>("SELECT username FROM admin_user WHERE id = 1");
  // A missing row becomes kErrNoAdmin; other errors are returned unwrapped.
  if (!name && name.error().Is(db::kErrNoRows)) return kErrNoAdmin;
  return name;
}

Result<int64_t> Service::currentEpoch(const Context& ctx) {
  VT_ASSIGN_OR_WRAP(db::Pool::Handle conn, db_.Read().Acquire(ctx), "load session epoch");
  auto epoch = conn->QueryValue<int64_t>("SELECT session_epoch FROM admin_user WHERE id = 1");
  if (!epoch && epoch.error().Is(db::kErrNoRows)) return kErrNoAdmin;
  if (!epoch) return Error::Wrap(epoch.error(), "load session epoch");
  return epoch;
}

Result<std::pair<std::string, int64_t>> Service::IssueSession(const Context& ctx) {
  VT_ASSIGN_OR_RETURN(int64_t epoch, currentEpoch(ctx));
  return signToken(secret_, epoch, NowSeconds());
}

bool Service::VerifySession(const Context& ctx, std::string_view token) {
  auto claims = verifyToken(secret_, token, NowSeconds());
  if (!claims) return false;
  auto epoch = currentEpoch(ctx);
  // Any error reading the epoch, including having no admin, rejects the token.
  return epoch && *epoch == claims->Epoch;
}

Result<> Service::SetPassword(const Context& ctx, std::string_view username,
                              std::string_view password) {
  // Hashing happens before the write job, so the slow bcrypt work stays outside the transaction.
  VT_ASSIGN_OR_WRAP(std::string hash, HashPassword(password), "hash password");
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // The first call inserts epoch 1; each later call increments it, ending every existing
    // session.
    VT_TRY(tx.Exec(
        "INSERT INTO admin_user (id, username, password_hash, session_epoch) VALUES (1, ?, ?, 1) "
        "ON CONFLICT(id) DO UPDATE SET username = excluded.username, "
        "password_hash = excluded.password_hash, session_epoch = admin_user.session_epoch + 1, "
        "updated_at = datetime('now')",
        username, hash));
    return {};
  });
}

Result<> Service::Logout(const Context& ctx) {
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_ASSIGN_OR_RETURN(db::ExecResult r,
                        tx.Exec("UPDATE admin_user SET session_epoch = session_epoch + 1, "
                                "updated_at = datetime('now') WHERE id = 1"));
    // No row updated means no admin account exists.
    if (r.rows_affected == 0) return kErrNoAdmin;
    return {};
  });
}

}  // namespace vt::auth
