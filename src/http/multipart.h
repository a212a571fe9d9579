// multipart/form-data bodies (uploads). The body is already in memory,
// bounded by the server's body limit; parts refer into it without copying.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/message.h"

namespace vt::http {

inline const Error kErrBadMultipart = Error::New("invalid multipart form");

struct FormPart {
  std::string name;
  std::string filename;      // empty for a plain field
  std::string content_type;  // as sent; empty when absent
  std::string_view data;     // points into the request body
};

// Parses req's body; fails with kErrBadMultipart in the chain when the
// content type is not multipart/form-data with a boundary or the body is
// not well formed.
Result<std::vector<FormPart>> ParseMultipart(const Request& req);

}  // namespace vt::http
