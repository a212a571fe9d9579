// The request and response records handlers see, independent of the HTTP
// library underneath.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"

namespace vt::http {

// Header names compare without regard to case.
struct CaseLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

struct Request {
  std::string method;                             // upper case, as sent
  std::string target;                             // path and query, as sent
  std::string path;                               // percent-decoded path
  std::multimap<std::string, std::string> query;  // decoded parameters
  std::map<std::string, std::string, CaseLess> headers;
  std::string body;
  std::string peer;  // the TCP peer's address, IPv4-mapped IPv6 shown as IPv4
  std::chrono::steady_clock::time_point received;

  // Filled by routing.
  std::map<std::string, std::string> params;  // path parameters such as "id"
  std::string pattern;                        // the matched route's pattern, or ""

  // A failure found while reading the request (413, 408, 431); the
  // application answers it through its middleware instead of a route.
  std::optional<std::pair<int, std::string>> read_error;

  // Cancelled when the server gives up on the request (shutdown).
  Context ctx = Context::Background();

  const std::string* Header(std::string_view name) const;
  std::string Query(std::string_view name) const;   // first value, or ""
  std::string Cookie(std::string_view name) const;  // value, or ""
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A file to send instead of body: an open descriptor the server takes
  // over (and closes), and its size.
  int file_fd = -1;
  int64_t file_size = 0;
  // The error text for the request log, if the answer came from an error.
  std::string error_text;

  void Set(std::string name, std::string value);  // replaces any same-named header
  void Add(std::string name, std::string value);
  const std::string* Find(std::string_view name) const;
};

// Fills path (percent-decoded) and query (decoded, "+" as space) from target.
void ParseTarget(Request& r);

// The standard reason phrase of a status code ("Not Found").
std::string_view ReasonPhrase(int status);

}  // namespace vt::http
