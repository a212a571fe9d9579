// A minimal S3 client for one bucket: put, get, delete and list, signed with
// Signature Version 4 and addressed path-style (the bucket is the first path
// segment). Requests go through a shared httpclient::Client, so several can
// run at once through DoAll.
//
// Thread safety: immutable after construction; use from any thread.
// Errors: transport errors of the HTTP client; service errors read
// "HTTP <status> <Code>: <Message>" and carry an S3ErrorDetail.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httpclient/client.h"
#include "storage/sigv4.h"

namespace vt::storage {

struct S3ErrorDetail : Error::Detail {
  S3ErrorDetail(int s, std::string c) : status(s), code(std::move(c)) {}
  int status;
  std::string code;  // the service's error code, e.g. "NoSuchKey"; may be empty
};

// The service's base URL split up.
struct Endpoint {
  std::string scheme;     // "http" or "https"
  std::string authority;  // host, or host:port, as sent in the Host header
  std::string base_path;  // "" or "/prefix" (no trailing slash)
};

// Parses "https://host[:port][/path]". Blank text gives the default
// endpoint for region.
Result<Endpoint> ParseEndpoint(std::string_view text, std::string_view region);

// The signing region: B2 endpoints sign as "us-east-1" and R2 endpoints as
// "auto" whatever region is set; others use region, or "us-east-1" if blank.
std::string SigningRegionForEndpoint(std::string_view endpoint, std::string_view region);

struct S3Object {
  std::string body;
  std::string content_type;  // as stored; empty when the service sent none
};

struct ListPage {
  std::vector<std::string> keys;
  bool truncated = false;
  std::string next_token;
};

class S3Bucket {
 public:
  S3Bucket(httpclient::Client& http, Endpoint endpoint, SigningKey key, std::string bucket);

  const std::string& name() const { return bucket_; }

  // Signed requests, for running several at once with Client::DoAll.
  // body must outlive the request.
  httpclient::Request PutRequest(std::string_view key, std::string_view body,
                                 std::string_view content_type) const;
  httpclient::Request DeleteRequest(std::string_view key) const;

  // The outcome of a request built above: success for a 2xx answer, the
  // service's error otherwise.
  static Result<httpclient::Response> Judge(Result<httpclient::Response> outcome);

  Result<> Put(const Context& ctx, std::string_view key, std::string_view body,
               std::string_view content_type) const;
  // Streams size bytes of file (from its current position) as the object.
  // The file is read twice: once to hash it, once to send it.
  Result<> PutFile(const Context& ctx, std::string_view key, std::FILE* file,
                   std::string_view content_type) const;
  Result<S3Object> Get(const Context& ctx, std::string_view key) const;
  Result<> Delete(const Context& ctx, std::string_view key) const;
  Result<ListPage> List(const Context& ctx, std::string_view prefix,
                        std::string_view continuation_token) const;

 private:
  httpclient::Request Build(std::string method, std::string_view key,
                            std::vector<std::pair<std::string, std::string>> query,
                            std::vector<httpclient::Header> headers,
                            std::string payload_sha256_hex) const;

  httpclient::Client& http_;
  Endpoint endpoint_;
  SigningKey key_;
  std::string bucket_;
};

}  // namespace vt::storage
