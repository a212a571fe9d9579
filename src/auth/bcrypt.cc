/*
 * Hashes and verifies bcrypt passwords through libcrypt's reentrant calls. HashPassword draws 16
 * random bytes, turns them into a "$2a$" setting string at the given cost, and hashes a
 * NUL-terminated copy of the password. CheckPassword passes the stored hash back in as the
 * setting, so crypt_rn reuses its salt and cost, then compares the output with the hash. Each call
 * makes its own WorkArea, and the password copy is wiped right after hashing.
 */
#include "auth/bcrypt.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "base/crypto.h"

namespace vt::auth {
namespace {

// crypt_data is large and may hold the password; keep it off the stack and
// wipe it after use.
struct WorkArea {
  WorkArea() : data(std::make_unique<crypt_data>()) {
    std::memset(data.get(), 0, sizeof(crypt_data));
  }
  // explicit_bzero is not optimised away even though the memory is freed next, so the work area's
  // password-derived state is erased.
  ~WorkArea() { explicit_bzero(data.get(), sizeof(crypt_data)); }
  std::unique_ptr<crypt_data> data;
};

}  // namespace

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // OR-ing each byte's XOR keeps the loop running over the full length whatever the first
  // mismatch; diff stays 0 only if every byte agrees.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string> HashPassword(std::string_view password, int cost) {
  if (password.size() > kBcryptMaxPassword) {
    return Error::New("bcrypt: password length exceeds 72 bytes");
  }
  // crypt_rn reads a C string, so an embedded NUL would end the password there and leave the later
  // bytes out of the hash.
  if (password.find('\0') != std::string_view::npos) {
    return Error::New("bcrypt: password contains a NUL byte");
  }
  VT_ASSIGN_OR_WRAP(std::string salt_bytes, RandomBytes(16), "bcrypt salt");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), salt_bytes.data(),
                       static_cast<int>(salt_bytes.size()), setting, sizeof setting) == nullptr) {
    return Errorf("bcrypt: cannot make salt: {}", std::strerror(errno));
  }
  WorkArea work;
  std::string pw(password);
  char* out = crypt_rn(pw.c_str(), setting, work.data.get(), sizeof(crypt_data));
  explicit_bzero(pw.data(), pw.size());
  // libcrypt signals failure with an output starting with '*', not only with a null return.
  if (out == nullptr || out[0] == '*') return Errorf("bcrypt: hashing failed");
  return std::string(out);
}

bool CheckPassword(std::string_view password, const std::string& hash) {
  if (password.size() > kBcryptMaxPassword || hash.size() < 7) return false;
  if (password.find('\0') != std::string_view::npos) return false;
  WorkArea work;
  std::string pw(password);
  char* out = crypt_rn(pw.c_str(), hash.c_str(), work.data.get(), sizeof(crypt_data));
  explicit_bzero(pw.data(), pw.size());
  if (out == nullptr || out[0] == '*') return false;
  // The output embeds the salt and cost taken from hash, so a matching password reproduces hash
  // byte for byte.
  return ConstantTimeEqual(out, hash);
}

}  // namespace vt::auth
