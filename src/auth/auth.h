// The owner's account and sessions: password checks, stateless signed
// session tokens, and revocation of every session through a stored epoch.
//
// Thread safety: Service may be used from any thread; the timing equaliser
// hash is computed once, lazily.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "db/db.h"

namespace vt::auth {

inline const Error kErrNoAdmin =
    Error::New("no admin account configured; run: vantorioctl set-password");
inline const Error kErrMalformedToken = Error::New("malformed session token");
inline const Error kErrBadSignature = Error::New("invalid session token signature");
inline const Error kErrTokenExpired = Error::New("session token expired");

inline constexpr std::string_view kSessionCookie = "photos_session";
inline constexpr std::chrono::seconds kSessionLifetime{365LL * 24 * 3600};

struct TokenClaims {
  int64_t IssuedAt = 0;   // seconds since the Unix epoch
  int64_t ExpiresAt = 0;  // seconds since the Unix epoch
  int64_t Epoch = 0;
};

// "<base64url(claims)>.<base64url(HMAC-SHA256(secret, claims))>", claims
// being "issued:expires:epoch". Returns the token and its expiry (seconds).
std::pair<std::string, int64_t> signToken(std::string_view secret, int64_t epoch, int64_t now);
// The claims of a token signed with secret; kErrTokenExpired comes with the
// claims' values in the error text only.
Result<TokenClaims> verifyToken(std::string_view secret, std::string_view token, int64_t now);

class Service {
 public:
  Service(std::string secret, db::DB& db) : secret_(std::move(secret)), db_(db) {}

  Result<bool> VerifyPassword(const Context& ctx, std::string_view username,
                              std::string_view password);
  Result<std::string> Username(const Context& ctx);
  // Token and expiry (seconds since the Unix epoch).
  Result<std::pair<std::string, int64_t>> IssueSession(const Context& ctx);
  bool VerifySession(const Context& ctx, std::string_view token);
  Result<> SetPassword(const Context& ctx, std::string_view username, std::string_view password);
  // Raises the epoch, ending every session.
  Result<> Logout(const Context& ctx);

 private:
  Result<int64_t> currentEpoch(const Context& ctx);
  const std::string& equaliser();

  const std::string secret_;
  db::DB& db_;
  std::once_flag equaliser_once_;
  std::string equaliser_hash_;
};

}  // namespace vt::auth
