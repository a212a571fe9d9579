#include "storage/sigv4.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/crypto.h"
#include "base/encoding.h"

namespace vt::storage {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Lower-cased name; value trimmed with inner runs of spaces folded to one.
std::string CanonicalValue(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string URIEncode(std::string_view s, bool keep_slash) {
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (Unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string CanonicalQuery(std::vector<std::pair<std::string, std::string>> params) {
  for (auto& [k, v] : params) {
    k = URIEncode(k, false);
    v = URIEncode(v, false);
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out += k + "=" + v;
  }
  return out;
}

std::vector<httpclient::Header> SignV4(const SignInput& in, const SigningKey& key, SysTime now) {
  std::string stamp = FormatAPITime(now);  // YYYY-MM-DDTHH:MM:SSZ
  std::string amz_date;
  for (char c : stamp) {
    if (c != '-' && c != ':') amz_date.push_back(c);
  }
  std::string date = amz_date.substr(0, 8);

  std::vector<httpclient::Header> out = in.headers;
  out.push_back({"Host", in.host});
  out.push_back({"X-Amz-Date", amz_date});
  out.push_back({"X-Amz-Content-Sha256", in.payload_sha256_hex});

  std::map<std::string, std::string> canonical;
  for (const auto& h : out) {
    std::string name = h.name;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    canonical[name] = CanonicalValue(h.value);
  }
  std::string canonical_headers, signed_headers;
  for (const auto& [name, value] : canonical) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
  }

  std::string canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", in.method, in.canonical_uri, in.canonical_query,
                  canonical_headers, signed_headers, in.payload_sha256_hex);
  std::string scope = fmt::format("{}/{}/{}/aws4_request", date, key.region, key.service);
  std::string string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope,
                                           HexEncode(Sha256Sum(canonical_request)));

  std::string k = HmacSha256("AWS4" + key.secret_access_key, date);
  k = HmacSha256(k, key.region);
  k = HmacSha256(k, key.service);
  k = HmacSha256(k, "aws4_request");
  std::string signature = HexEncode(HmacSha256(k, string_to_sign));

  out.push_back({"Authorization",
                 fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                             key.access_key_id, scope, signed_headers, signature)});
  return out;
}

}  // namespace vt::storage
