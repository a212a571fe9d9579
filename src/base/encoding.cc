/*
 * Converts bytes to and from Base64 and hex. Standard Base64 uses OpenSSL's EVP block coders, with
 * strict checks in DecodePadded. The URL-safe encoder strips the padding from the standard output
 * and swaps '+' and '/' for '-' and '_'. The URL-safe decoder reverses that swap and restores the
 * padding before calling the same DecodePadded. Hex is coded by hand. Every decoding failure wraps
 * kErrBadEncoding, so callers can test for it with Is.
 */
#include "base/encoding.h"

#include <openssl/evp.h>

#include <algorithm>

namespace vt {
namespace {

bool IsStdAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

Error BadBase64() { return Error::WrapWithMessage(kErrBadEncoding, "invalid base64 data"); }

// Decodes padded standard Base64 whose characters were checked by the caller.
Result<std::string> DecodePadded(std::string_view text) {
  if (text.size() % 4 != 0) return BadBase64();
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    if (!IsStdAlphabet(text[i])) return BadBase64();
  }
  // EVP_DecodeBlock returns 3 bytes per 4 characters including padding, so pad is subtracted
  // afterwards; "Zg==" gives n 3 and pad 2, leaving 1 byte.
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return BadBase64();
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // The extra byte holds the NUL that EVP_EncodeBlock writes, and n excludes it; 2 input bytes
  // give 4 characters plus 1.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) { return DecodePadded(text); }

std::string Base64URLEncode(std::string_view bytes) {
  std::string s = Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  std::replace(s.begin(), s.end(), '+', '-');
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

Result<std::string> Base64URLDecode(std::string_view text) {
  // An unpadded length of 1 mod 4 cannot encode whole bytes; lengths of 2 and 3 mod 4 are padded
  // below.
  if (text.size() % 4 == 1) return BadBase64();
  std::string s(text);
  for (char& c : s) {
    // Standard-alphabet characters and padding are refused, so only the URL-safe form decodes
    // here.
    if (c == '+' || c == '/' || c == '=') return BadBase64();
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // "Zg" (length 2) gains two '=' and becomes "Zg==", while "__4" (length 3) gains one.
  s.append((4 - s.size() % 4) % 4, '=');
  return DecodePadded(s);
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return Error::WrapWithMessage(kErrBadEncoding, "invalid hex data");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return Error::WrapWithMessage(kErrBadEncoding, "invalid hex data");
    // hi << 4 | lo packs the two nibbles into one byte, so "fb" becomes 0xfb.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace vt
