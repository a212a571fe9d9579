/*
 * Builds the JSON answers that handlers return, and maps service errors to statuses through a
 * process-wide registry of sentinel errors guarded by one mutex. Registration appends to a
 * not-found list or a bad-request list. errorStatus scans the not-found list first, then the
 * bad-request list. writeError uses that status to choose between the error's own text and a
 * generic 500 body. The readers for path ids, bodies, paging values and comma lists return either
 * the parsed value or a ready 400 answer.
 */
#include "http/api.h"

#include <charconv>
#include <mutex>

#include "base/log.h"
#include "base/strings.h"

namespace vt::http {
namespace {

// One instance serves every registration and lookup call; the mutex guards both lists.
struct Sentinels {
  std::mutex mu;
  std::vector<Error> not_found, bad_request;
};
// A function-local static is built on first use, so registration during start-up finds it ready
// whatever order other files initialise in.
Sentinels& Registry() {
  static Sentinels s;
  return s;
}

}  // namespace

Response JSON(int status, const nlohmann::ordered_json& body) {
  Response r;
  r.status = status;
  r.Set("Content-Type", "application/json");
  // An indent of -1 gives compact output. The replace handler substitutes invalid UTF-8 instead of
  // throwing, so bad bytes in stored text cannot turn an answer into an exception.
  r.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return r;
}

Response FrameworkError(int status, std::string message) {
  Response r = JSON(status, {{"error", message}});
  // error_text is what LogRequest appends to the access-log line.
  r.error_text = std::move(message);
  return r;
}

void RegisterNotFound(const Error& sentinel) {
  std::lock_guard lock(Registry().mu);
  Registry().not_found.push_back(sentinel);
}

void RegisterBadRequest(const Error& sentinel) {
  std::lock_guard lock(Registry().mu);
  Registry().bad_request.push_back(sentinel);
}

int errorStatus(const Error& err) {
  std::lock_guard lock(Registry().mu);
  // Not-found is checked before bad-request, so a chain that wraps both kinds answers 404.
  for (const auto& s : Registry().not_found) {
    if (err.Is(s)) return 404;
  }
  for (const auto& s : Registry().bad_request) {
    if (err.Is(s)) return 400;
  }
  return 500;
}

Response writeError(const Request& req, const Error& err) {
  int status = errorStatus(err);
  if (status < 500) {
    Response r = JSON(status, {{"error", err.Message()}});
    r.error_text = err.Message();
    return r;
  }
  // Only 500s are logged here. The client sees a fixed message, while error_text still carries the
  // full cause for the access log.
  log::Info("{} {}: {}", req.method, req.path, err);
  Response r = JSON(status, {{"error", "internal server error"}});
  r.error_text = err.Message();
  return r;
}

std::expected<int64_t, Response> parseID(const Request& req) {
  auto it = req.params.find("id");
  int64_t id = 0;
  if (it == req.params.end() || !ParseInt64(it->second, id)) {
    return std::unexpected(FrameworkError(400, "invalid id"));
  }
  return id;
}

std::expected<nlohmann::json, Response> bindBody(const Request& req) {
  auto bad = [] { return std::unexpected(FrameworkError(400, "invalid request body")); };
  const std::string* ct = req.Header("Content-Type");
  if (ct == nullptr) return bad();
  // The media type is the text before any ';' parameter, trimmed; e.g. "application/json;
  // charset=utf-8" gives "application/json".
  std::string_view type = TrimSpace(std::string_view(*ct).substr(0, ct->find(';')));
  // The size check runs first, so std::equal never reads past the 16-character literal. The
  // header's letters are lower-cased before comparing, so "Application/JSON" also passes.
  if (type.size() != 16 || !std::equal(type.begin(), type.end(), "application/json",
                                       [](char a, char b) { return std::tolower(a) == b; })) {
    return bad();
  }
  // This is the non-throwing parse: malformed input yields a discarded value instead of an
  // exception.
  auto j = nlohmann::json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return bad();
  return j;
}

std::pair<int64_t, int64_t> queryLimitOffset(const Request& req) {
  int64_t limit = 0, offset = 0;
  // Any text that does not parse resets the value to 0, and no range check is applied; e.g. offset
  // "-5" is returned as -5.
  if (!ParseInt64(req.Query("limit"), limit)) limit = 0;
  if (!ParseInt64(req.Query("offset"), offset)) offset = 0;
  return {limit, offset};
}

std::vector<std::string> splitCSV(std::string_view s) { return SplitTrimmed(s); }

Result<std::vector<int64_t>> splitCSVInts(std::string_view s) {
  std::vector<int64_t> out;
  for (const auto& piece : splitCSV(s)) {
    int64_t v = 0;
    if (!ParseInt64(piece, v)) {
      return Errorf("invalid person id \"{}\": parsing \"{}\": invalid syntax", piece, piece);
    }
    out.push_back(v);
  }
  return out;
}

}  // namespace vt::http
