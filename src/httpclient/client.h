// An HTTP client over libcurl for the server's outgoing calls: object
// storage, the CDN purge, alert webhooks and the release server.
//
// Connections (and DNS and TLS sessions) are shared by every request of one
// Client, so the several requests of one photo operation reuse a connection.
// DoAll runs many requests at once on one thread (curl's multi interface).
//
// Thread safety: a Client may be used from any number of threads at once.
// Errors: transport failures read "<METHOD> <url or label>: <reason>"; a
// time-out carries kErrTimeout, an ended context its own error. An HTTP
// status is not an error here; callers judge the Response.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vt::httpclient {

inline const Error kErrTimeout = Error::New("request timed out");

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Shown in errors instead of the URL when set, for URLs that hold secrets.
  std::string label;
  std::vector<Header> headers;
  // The body: bytes (which must outlive the call), or an open file read from
  // its current position for body_size bytes.
  std::string_view body;
  std::FILE* body_file = nullptr;
  int64_t body_size = 0;
  // Keep at most this many bytes of the response body; the rest is dropped.
  size_t max_response_bytes = std::numeric_limits<size_t>::max();
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // names in lower case, in arrival order
  std::string body;
  bool truncated = false;  // more body than max_response_bytes arrived

  // The first header of that name (any case), or null.
  const std::string* Find(std::string_view name) const;
};

struct Options {
  // Overall limit per request (connect, send, receive); zero means none.
  std::chrono::milliseconds timeout{0};
  std::string user_agent = "vantorio";
};

class Client {
 public:
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Response> Do(const Context& ctx, const Request& request);

  // Runs all requests at once and returns their outcomes in order. When
  // stop(outcome) is true for a finished request, the ones still running are
  // abandoned and get kErrCanceled (wrapped with their method and URL).
  using StopWhen = std::function<bool(const Result<Response>&)>;
  std::vector<Result<Response>> DoAll(const Context& ctx, std::span<const Request> requests,
                                      const StopWhen& stop = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt::httpclient
