// bcrypt password hashes through the system's libcrypt: "$2a$" hashes with
// a 16-byte random salt.
//
// Thread safety: pure functions (each call has its own work area).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vt::auth {

inline constexpr int kBcryptCost = 10;
inline constexpr size_t kBcryptMaxPassword = 72;

// Fails for a password over 72 bytes (bcrypt ignores what lies beyond, so
// such a password would silently be shortened).
Result<std::string> HashPassword(std::string_view password, int cost = kBcryptCost);

// Whether password matches hash; an unusable hash is simply no match.
bool CheckPassword(std::string_view password, const std::string& hash);

// Compares without an early exit (for secrets of equal length).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace vt::auth
