// Thin wrappers over OpenSSL for the digests, the MAC and the random source
// the system uses. Digests are returned as raw bytes in a std::string; use
// HexEncode (base/encoding.h) for their text form.
//
// Thread safety: functions are safe to call concurrently; a Sha256 object is
// not shared between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vt {

// Incremental SHA-256, for data that arrives in pieces (uploads, files).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void Update(std::string_view data);
  // The 32-byte digest; the object is finished afterwards.
  std::string Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string Sha256Sum(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);
std::string Md5Sum(std::string_view data);

// n bytes from the operating system's cryptographic random source.
Result<std::string> RandomBytes(size_t n);

}  // namespace vt
