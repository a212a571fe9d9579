// AWS Signature Version 4 for S3 requests (header form).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/timefmt.h"
#include "httpclient/client.h"

namespace vt::storage {

// RFC 3986 percent-encoding: everything but A-Z a-z 0-9 - _ . ~ is encoded
// (upper-case hex); "/" is kept when keep_slash is true (object key paths).
std::string URIEncode(std::string_view s, bool keep_slash);

// The query string in canonical form: each name and value encoded, pairs
// sorted by name and then value, joined with "&". The same text is used in
// the request URL, so what is signed is exactly what is sent.
std::string CanonicalQuery(std::vector<std::pair<std::string, std::string>> params);

struct SigningKey {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::string service = "s3";
};

struct SignInput {
  std::string method;
  std::string host;             // the Host header as sent: host, or host:port
  std::string canonical_uri;    // the encoded path, as sent
  std::string canonical_query;  // CanonicalQuery of the parameters, as sent
  // Further headers to sign and send (for example Content-Type).
  std::vector<httpclient::Header> headers;
  std::string payload_sha256_hex;
};

// The headers to send: the input's headers plus Host, X-Amz-Date,
// X-Amz-Content-Sha256 and Authorization.
std::vector<httpclient::Header> SignV4(const SignInput& in, const SigningKey& key, SysTime now);

}  // namespace vt::storage
