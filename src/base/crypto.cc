/*
 * Wraps OpenSSL's EVP digests, HMAC and random generator. The one-shot digests share Digest, which
 * writes into a buffer of the largest digest size and trims it to the length OpenSSL reports.
 * Sha256 keeps an EVP_MD_CTX in Impl; the constructor initialises it, Update feeds it, and Final
 * reads it once. Digest and MAC failures abort the process, and only RandomBytes reports a failure
 * as an error.
 */
#include "base/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace vt {
namespace {

// Digest setup only fails when the process is out of memory or OpenSSL is
// broken; neither leaves anything sensible to do.
[[noreturn]] void DigestFailure() { std::abort(); }

std::string Digest(const EVP_MD* md, std::string_view data) {
  // The buffer is sized for the largest digest, so one helper serves both SHA-256 (32 bytes) and
  // MD5 (16).
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &n, md,
                 nullptr) != 1) {
    DigestFailure();
  }
  out.resize(n);
  return out;
}

}  // namespace

struct Sha256::Impl {
  // Keeping the context in an Impl behind a unique_ptr lets the defaulted moves transfer it; a
  // moved-from Sha256 is left with a null impl_.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    DigestFailure();
  }
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::string_view data) {
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) DigestFailure();
}

std::string Sha256::Final() {
  std::string out(32, '\0');
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, reinterpret_cast<unsigned char*>(out.data()), &n) != 1) {
    DigestFailure();
  }
  out.resize(n);
  return out;
}

std::string Sha256Sum(std::string_view data) { return Digest(EVP_sha256(), data); }
std::string Md5Sum(std::string_view data) { return Digest(EVP_md5(), data); }

std::string HmacSha256(std::string_view key, std::string_view data) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
           reinterpret_cast<unsigned char*>(out.data()), &n) == nullptr) {
    DigestFailure();
  }
  out.resize(n);
  return out;
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // The n > 0 guard returns an empty string for zero without calling RAND_bytes; on failure,
  // ERR_get_error supplies OpenSSL's queued error code for the message.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Errorf("random source: openssl error {}", ERR_get_error());
  }
  return out;
}

}  // namespace vt
