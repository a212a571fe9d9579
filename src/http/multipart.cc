/*
 * Splits a multipart/form-data request body into named parts without copying. The Content-Type
 * header must name that type and carry a boundary. The body is then walked delimiter by delimiter,
 * and each part's headers are read for its form-data name, filename and content type. Each part's
 * data is a view into req.body, so the parts are valid only while that request lives. Any
 * malformed step returns an error wrapping kErrBadMultipart; bytes before the first delimiter and
 * after the closing one are ignored.
 */
#include "http/multipart.h"

#include <algorithm>

namespace vt::http {
namespace {

// Wrapping kErrBadMultipart lets callers match every failure with Is(kErrBadMultipart), whatever
// the detail text says.
Error Bad(std::string_view why) {
  return Error::WrapWithMessage(kErrBadMultipart, fmt::format("invalid multipart form: {}", why));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 0x7f from reaching tolower as negative values,
  // which would be undefined.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter key in a header value like `form-data; name="x"`.
std::string Param(std::string_view header, std::string_view key) {
  size_t pos = 0;
  while ((pos = header.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view rest = Trim(header.substr(pos));
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    if (Lower(Trim(rest.substr(0, eq))) != key) continue;
    std::string_view v = Trim(rest.substr(eq + 1));
    if (!v.empty() && v.front() == '"') {
      std::string out;
      for (size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out.push_back(v[i]);
      }
      return out;
    }
    return std::string(v.substr(0, v.find(';')));
  }
  return {};
}

}  // namespace

Result<std::vector<FormPart>> ParseMultipart(const Request& req) {
  const std::string* ct = req.Header("Content-Type");
  if (ct == nullptr ||
      Lower(Trim(std::string_view(*ct).substr(0, ct->find(';')))) != "multipart/form-data") {
    return Bad("content type is not multipart/form-data");
  }
  std::string boundary = Param(*ct, "boundary");
  // 70 is the longest boundary MIME allows; an empty one is refused, since every delimiter would
  // then be just "--".
  if (boundary.empty() || boundary.size() > 70) return Bad("missing or overlong boundary");

  std::string_view body = req.body;
  const std::string delim = "--" + boundary;
  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return Bad("no boundary in body");
  std::vector<FormPart> parts;
  while (true) {
    // pos sits on a delimiter here: first from the find above, later from next + 2, which skips
    // the CRLF that belongs to the delimiter rather than to the previous part's data.
    pos += delim.size();
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return Bad("malformed boundary line");
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return Bad("part without headers end");
    FormPart part;
    std::string_view head = body.substr(pos, head_end - pos);
    bool disposition = false;
    while (!head.empty()) {
      size_t e = head.find("\r\n");
      std::string_view line = head.substr(0, e);
      // The last header line has no CRLF of its own because head stops before the blank line; find
      // then gives npos, and head is emptied.
      head = e == std::string_view::npos ? std::string_view() : head.substr(e + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return Bad("malformed part header");
      std::string name = Lower(Trim(line.substr(0, colon)));
      std::string_view value = Trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        if (Lower(Trim(value.substr(0, value.find(';')))) != "form-data") {
          return Bad("part is not form-data");
        }
        part.name = Param(value, "name");
        part.filename = Param(value, "filename");
        disposition = true;
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
    }
    // A part with only a Content-Type, or with no recognised header, is refused here; name and
    // filename are empty when the disposition lacks them.
    if (!disposition) return Bad("part without Content-Disposition");
    size_t data_start = head_end + 4;
    // Only CRLF followed by the delimiter ends the data, so the boundary text may appear elsewhere
    // inside a part.
    size_t next = body.find("\r\n" + delim, data_start);
    if (next == std::string_view::npos) return Bad("unterminated part");
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
}

}  // namespace vt::http
