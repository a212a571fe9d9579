// API conventions shared by every JSON handler: the error body, the mapping
// of the services' sentinel errors to statuses, and readers for path ids,
// bodies, paging parameters and comma lists.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/message.h"

namespace vt::http {

// A JSON answer.
Response JSON(int status, const nlohmann::ordered_json& body);
// An error answer produced by the HTTP layer itself (unmatched route, bad
// id, body too large): the status and {"error": message}.
Response FrameworkError(int status, std::string message);

// Sentinels that answer 404 or 400; each package adds its own at start-up
// (before requests are served).
void RegisterNotFound(const Error& sentinel);
void RegisterBadRequest(const Error& sentinel);

// 404 for a not-found sentinel anywhere in the chain, 400 for a validation
// sentinel, otherwise 500.
int errorStatus(const Error& err);
// The answer for a service error: below 500 the error's full text; at 500
// "internal server error", with the cause logged as "<METHOD> <path>: <err>".
Response writeError(const Request& req, const Error& err);

// The path parameter "id" as a signed 64-bit decimal, or 400 "invalid id".
std::expected<int64_t, Response> parseID(const Request& req);
// The JSON body as an object, or 400 "invalid request body" (malformed JSON,
// not an object, or a content type other than JSON).
std::expected<nlohmann::json, Response> bindBody(const Request& req);
// "limit" and "offset" as integers; missing or unparsable values give 0.
std::pair<int64_t, int64_t> queryLimitOffset(const Request& req);
// Split at ",", pieces trimmed, empty pieces dropped.
std::vector<std::string> splitCSV(std::string_view s);
Result<std::vector<int64_t>> splitCSVInts(std::string_view s);

}  // namespace vt::http
