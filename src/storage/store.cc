/*
 * Maps a photo's storage key to four objects (thumb, medium, large, original) in one of two S3
 * buckets. It writes, reads, copies and deletes them through S3Bucket, which builds and signs each
 * request over one shared S3 HTTP client. Batched writes and deletes go out together through
 * DoAll; each outcome is judged, and the results are then reduced to one reported error or joined.
 * Public URLs and CDN purges come from the same ObjectKey layout, so changing it moves uploads,
 * reads and purged URLs together. Backups use the private bucket under a fixed prefix, and Check
 * runs a write/read/delete probe in both buckets.
 */
#include "storage/store.h"

#include <fmt/format.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/encoding.h"

namespace vt::storage {
namespace {

// Drops every trailing '/': "k//" becomes "k" and "///" becomes empty. Leading and inner slashes
// stay.
std::string_view StripTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Failure predicate handed to DoAll: a transport error or any status outside 200–299 counts, so
// 204 passes while 304, 403 and 503 fail.
bool IsFailure(const Result<httpclient::Response>& r) {
  return !r || r->status < 200 || r->status >= 300;
}

// Of several outcomes, the index of the failure to report: one that is not
// merely the result of being stopped because another failed first.
std::optional<size_t> FirstFailure(const std::vector<Result<httpclient::Response>>& judged) {
  // The first error of any kind is kept as a fallback, but the first error that is not
  // kErrCanceled wins at once. Example: [ok, canceled, 403] gives 2, [canceled, canceled] gives 0,
  // and all ok gives nullopt, meaning success.
  std::optional<size_t> first;
  for (size_t i = 0; i < judged.size(); ++i) {
    if (judged[i]) continue;
    if (!first) first = i;
    if (!judged[i].error().Is(kErrCanceled)) return i;
  }
  return first;
}

// RFC 3339 local time with seconds: 2025-03-07T14:05:09+01:00, or ...Z in UTC.
std::string RFC3339Local(std::time_t now) {
  std::tm tm{};
  // localtime_r is the reentrant POSIX form, so concurrent Check calls do not share localtime's
  // static buffer.
  localtime_r(&now, &tm);
  std::string zone = "Z";
  // tm_gmtoff is seconds east of UTC. The sign is taken off first so the division and modulo work
  // on a positive value: 19800 gives "+05:30" and -12600 gives "-03:30".
  if (tm.tm_gmtoff != 0) {
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    zone = fmt::format("{}{:02}:{:02}", sign, off / 3600, off % 3600 / 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

constexpr std::string_view kBackupPrefix = "backups/";

}  // namespace

// The extension follows only the size, never the content type, so an original stored as image/png
// still lives at "<key>/o.jpg".
std::string ObjectKey(std::string_view storage_key, Size size) {
  return fmt::format("{}/{}.{}", StripTrailingSlashes(storage_key), size,
                     size == kOriginal ? "jpg" : "webp");
}

Store::Store(Config config, Options options)
    : config_(std::move(config)), options_(std::move(options)) {}

Store::~Store() = default;

Result<std::unique_ptr<Store>> Store::New(const Config& config, const Options& options) {
  // Built with new because the constructor is private and std::make_unique cannot reach it.
  std::unique_ptr<Store> s(new Store(config, options));
  // Three clients: S3 traffic with s3_timeout, the CDN API with cdn_timeout, and a
  // default-configured one used only for Check's anonymous read, which sets its own deadline.
  s->s3_http_ = std::make_unique<httpclient::Client>(
      httpclient::Options{.timeout = options.s3_timeout, .user_agent = "vantorio-storage"});
  s->cdn_http_ = std::make_unique<httpclient::Client>(
      httpclient::Options{.timeout = options.cdn_timeout, .user_agent = "vantorio"});
  s->plain_http_ = std::make_unique<httpclient::Client>(httpclient::Options{});

  // Both buckets share the endpoint, signing region and S3 client, and differ only in credentials
  // and bucket name. A bad endpoint therefore fails on the public bucket first, as "public bucket
  // client: load aws config: …".
  auto make = [&](const std::string& key_id, const std::string& secret,
                  const std::string& bucket) -> Result<std::unique_ptr<S3Bucket>> {
    std::string region = SigningRegionForEndpoint(config.Endpoint, config.Region);
    VT_ASSIGN_OR_WRAP(Endpoint ep, ParseEndpoint(config.Endpoint, region), "load aws config");
    return std::make_unique<S3Bucket>(*s->s3_http_, std::move(ep),
                                      SigningKey{key_id, secret, region, "s3"}, bucket);
  };
  VT_ASSIGN_OR_WRAP(s->public_, make(config.PublicKeyID, config.PublicAppKey, config.PublicBucket),
                    "public bucket client");
  VT_ASSIGN_OR_WRAP(s->private_,
                    make(config.PrivateKeyID, config.PrivateAppKey, config.PrivateBucket),
                    "private bucket client");
  return s;
}

// Exact, case-sensitive match: "Public", the empty string or any other value selects the private
// bucket.
const S3Bucket& Store::BucketFor(std::string_view privacy) const {
  return privacy == "public" ? *public_ : *private_;
}

Result<> Store::PutConcurrently(const Context& ctx, const S3Bucket& bucket,
                                const std::vector<PutItem>& items, std::string_view verb) const {
  // Outcomes are read back by the same index the requests were built in, so judged[i] belongs to
  // items[i] and the error names the right key.
  std::vector<httpclient::Request> requests;
  for (const auto& item : items) {
    requests.push_back(bucket.PutRequest(item.key, item.body, item.content_type));
  }
  std::vector<Result<httpclient::Response>> judged;
  for (auto& r : s3_http_->DoAll(ctx, requests, IsFailure)) {
    judged.push_back(S3Bucket::Judge(std::move(r)));
  }
  if (auto i = FirstFailure(judged)) return Wrapf(judged[*i].error(), "{} {}", verb, items[*i].key);
  return {};
}

Result<> Store::Upload(const Context& ctx, std::string_view storage_key, std::string_view privacy,
                       const Renditions& renditions, std::string_view content_type) const {
  // All four sizes are checked before anything is built, so an incomplete map writes nothing. The
  // first gap in kAllSizes order is reported: with large and thumb both missing, the error names
  // "thumb".
  for (Size size : kAllSizes) {
    if (!renditions.contains(size)) {
      return Errorf("missing rendition \"{}\" for storage key \"{}\"", size, storage_key);
    }
  }
  std::vector<PutItem> items;
  for (Size size : kAllSizes) {
    items.push_back({ObjectKey(storage_key, size), renditions.at(size),
                     size == kOriginal ? content_type : "image/webp"});
  }
  return PutConcurrently(ctx, BucketFor(privacy), items, "upload");
}

Result<> Store::ReplaceRenditions(const Context& ctx, std::string_view storage_key,
                                  std::string_view privacy, const Renditions& renditions) const {
  // Checked before any write, so a map naming the original alongside other sizes changes nothing.
  if (renditions.contains(kOriginal)) {
    return Errorf("refusing to replace the original rendition for storage key \"{}\"", storage_key);
  }
  std::vector<PutItem> items;
  // Walking kAllSizes fixes the write order and ignores map keys that are not one of the four
  // sizes.
  for (Size size : kAllSizes) {
    auto it = renditions.find(size);
    if (it != renditions.end())
      items.push_back({ObjectKey(storage_key, size), it->second, "image/webp"});
  }
  return PutConcurrently(ctx, BucketFor(privacy), items, "replace");
}

Result<> Store::ReplaceOriginal(const Context& ctx, std::string_view storage_key,
                                std::string_view privacy, std::string_view data,
                                std::string_view content_type) const {
  // Data is checked first, so a call with both data and content type empty reports the empty
  // object.
  if (data.empty()) {
    return Errorf("refusing to replace the original for storage key \"{}\" with an empty object",
                  storage_key);
  }
  if (content_type.empty()) {
    return Errorf("refusing to replace the original for storage key \"{}\" without a content type",
                  storage_key);
  }
  std::string key = ObjectKey(storage_key, kOriginal);
  VT_TRY_CTX(BucketFor(privacy).Put(ctx, key, data, content_type), "replace " + key);
  return {};
}

Result<OpenedObject> Store::Open(const Context& ctx, std::string_view storage_key,
                                 std::string_view privacy, Size size) const {
  std::string key = ObjectKey(storage_key, size);
  VT_ASSIGN_OR_WRAP(S3Object obj, BucketFor(privacy).Get(ctx, key), "open " + key);
  // A missing content type from the service is replaced here, so callers always have one to send.
  if (obj.content_type.empty()) obj.content_type = "application/octet-stream";
  return OpenedObject{std::move(obj.body), std::move(obj.content_type)};
}

Result<> Store::CopyAllRenditions(const Context& ctx, std::string_view storage_key,
                                  std::string_view from_privacy,
                                  std::string_view to_privacy) const {
  const S3Bucket& from = BucketFor(from_privacy);
  const S3Bucket& to = BucketFor(to_privacy);
  // One object at a time. The first failed read or write returns at once, leaving earlier copies
  // in the destination and the source untouched.
  for (Size size : kAllSizes) {
    std::string key = ObjectKey(storage_key, size);
    VT_ASSIGN_OR_WRAP(S3Object obj, from.Get(ctx, key),
                      fmt::format("read {} from {}", key, from.name()));
    if (obj.content_type.empty()) obj.content_type = "application/octet-stream";
    VT_TRY_CTX(to.Put(ctx, key, obj.body, obj.content_type),
               fmt::format("write {} to {}", key, to.name()));
  }
  return {};
}

Result<> Store::DeleteAllRenditions(const Context& ctx, std::string_view storage_key,
                                    std::string_view privacy) const {
  const S3Bucket& bucket = BucketFor(privacy);
  std::vector<std::string> keys;
  std::vector<httpclient::Request> requests;
  for (Size size : kAllSizes) {
    keys.push_back(ObjectKey(storage_key, size));
    requests.push_back(bucket.DeleteRequest(keys.back()));
  }
  // No failure predicate here, so no delete cancels another and every outcome is judged.
  auto outcomes = s3_http_->DoAll(ctx, requests);
  std::vector<Error> failures;
  // Failures keep kAllSizes order and are joined; failing thumb and large give two entries, thumb
  // first.
  for (size_t i = 0; i < outcomes.size(); ++i) {
    auto judged = S3Bucket::Judge(std::move(outcomes[i]));
    if (judged) continue;
    failures.push_back(Wrapf(judged.error(), "delete {} from {}", keys[i], bucket.name()));
  }
  if (failures.empty()) return {};
  return JoinErrors(failures);
}

std::string Store::PublicURL(std::string_view storage_key, Size size) const {
  return fmt::format("{}/{}", StripTrailingSlashes(config_.PublicBaseURL),
                     ObjectKey(storage_key, size));
}

std::vector<std::string> Store::PurgeURLs(std::string_view storage_key) const {
  std::vector<std::string> urls;
  for (Size size : kAllSizes) {
    // Each size adds its bare URL and then four "?v=" variants, so 4 × 5 = 20 URLs, and index 5 is
    // the bare medium URL.
    std::string url = PublicURL(storage_key, size);
    urls.push_back(url);
    for (const char* v : {"0", "90", "180", "270"}) urls.push_back(url + "?v=" + v);
  }
  return urls;
}

Result<> Store::PurgeCDN(const Context& ctx, std::string_view storage_key) const {
  if (config_.CloudflareAPIToken.empty()) return {};
  // dump throws on strings that are not valid UTF-8, such as a storage key with stray bytes. The
  // exception becomes an error instead of escaping.
  auto purge = [&](const char* member, const nlohmann::json& value) -> Result<> {
    std::string body;
    try {
      body = nlohmann::json{{member, value}}.dump();
    } catch (const std::exception& e) {
      return Errorf("marshal purge request: {}", e.what());
    }
    return Purge(ctx, body);
  };
  // Both purges always run, tag first. The call fails only when both fail, so a refused tag purge
  // with a working URL purge still succeeds.
  Result<> by_tag = purge("tags", nlohmann::json::array({"vantorio/" + std::string(storage_key)}));
  Result<> by_url = purge("files", PurgeURLs(storage_key));
  if (!by_tag && !by_url) {
    // The tag error stays the cause, while the message carries both texts.
    return Error::WrapWithMessage(
        by_tag.error(),
        fmt::format("cloudflare purge by tag: {}; by URL: {}", by_tag.error(), by_url.error()));
  }
  return {};
}

Result<> Store::Purge(const Context& ctx, const std::string& body) const {
  httpclient::Request req;
  req.method = "POST";
  req.url = fmt::format("{}/zones/{}/purge_cache", options_.cdn_api_base,
                        URIEncode(config_.CloudflareZoneID, false));
  req.headers = {{"Authorization", "Bearer " + config_.CloudflareAPIToken},
                 {"Content-Type", "application/json"}};
  req.body = body;
  VT_ASSIGN_OR_WRAP(httpclient::Response resp, cdn_http_->Do(ctx, req), "purge request");
  // Only statuses of 300 and above are rejected before parsing, giving messages such as "status
  // 403".
  if (resp.status >= 300) return Errorf("status {}", resp.status);
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(resp.body);
  } catch (const std::exception& e) {
    return Errorf("decode purge response: {}", e.what());
  }
  if (!answer.is_object()) return Errorf("decode purge response: not a JSON object");
  // Anything other than a JSON true under "success", including a missing member, is treated as
  // unsuccessful.
  if (answer.value("success", false) == true) return {};
  // The errors render as "[{Message:x} {Message:y}]". An entry without a string message shows
  // "{Message:}", and a missing or non-array "errors" gives "[]".
  std::string list = "[";
  if (auto it = answer.find("errors"); it != answer.end() && it->is_array()) {
    bool first = true;
    for (const auto& e : *it) {
      if (!first) list += " ";
      first = false;
      std::string msg = e.is_object() && e.contains("message") && e["message"].is_string()
                            ? e["message"].get<std::string>()
                            : "";
      list += "{Message:" + msg + "}";
    }
  }
  list += "]";
  return Errorf("unsuccessful: {}", list);
}

Result<> Store::UploadBackup(const Context& ctx, std::string_view name, std::FILE* file) const {
  // No separator is added: name "nightly.db" gives "backups/nightly.db".
  std::string key = fmt::format("{}{}", kBackupPrefix, name);
  VT_TRY_CTX(private_->PutFile(ctx, key, file, "application/vnd.sqlite3"), "upload backup " + key);
  return {};
}

Result<std::vector<std::string>> Store::ListBackupKeys(const Context& ctx) const {
  std::vector<std::string> keys;
  std::string token;
  // Starts with an empty continuation token and follows next_token until a page is not truncated.
  while (true) {
    VT_ASSIGN_OR_WRAP(ListPage page, private_->List(ctx, kBackupPrefix, token), "list backups");
    for (auto& k : page.keys) keys.push_back(std::move(k));
    if (!page.truncated) break;
    token = std::move(page.next_token);
  }
  // Keys keep their "backups/" prefix and are sorted bytewise, so zero-padded names come out in
  // numeric order.
  std::sort(keys.begin(), keys.end());
  return keys;
}

Result<> Store::DeleteBackup(const Context& ctx, std::string_view key) const {
  // key is the full object key as ListBackupKeys returns it; no prefix is added here.
  VT_TRY_CTX(private_->Delete(ctx, key), fmt::format("delete backup {}", key));
  return {};
}

std::vector<CheckResult> Store::Check(const Context& ctx) const {
  std::vector<CheckResult> steps;
  // Eight random bytes give a 16-character hex name. If RandomBytes fails, the hex of the decimal
  // current time is used instead. The same key serves both buckets.
  auto random = RandomBytes(8);
  std::string key =
      "vantorio-check/" + HexEncode(random ? *random : std::to_string(std::time(nullptr))) + ".txt";
  std::string content = "vantorio storage check " + RFC3339Local(std::time(nullptr)) + "\n";
  auto record = [&](std::string step, const Result<>& r) {
    steps.push_back({std::move(step), r ? std::nullopt : std::optional<Error>(r.error())});
  };

  // Public first, then private. A failed write skips that bucket's remaining steps, so a run gives
  // seven steps when every write succeeds and five when only the private write fails.
  for (const S3Bucket* bucket : {public_.get(), private_.get()}) {
    const bool is_public = bucket == public_.get();
    std::string label =
        fmt::format("{} bucket \"{}\"", is_public ? "public" : "private", bucket->name());
    Result<> wrote = bucket->Put(ctx, key, content, "text/plain");
    record(label + ": write", wrote);
    if (!wrote) continue;

    auto read = bucket->Get(ctx, key);
    // A successful read that returns other bytes becomes a failed step.
    if (read && read->body != content) read = Error::New("read back different content");
    record(label + ": read", read ? Result<>() : Result<>(read.error()));
    // The anonymous read comes before the delete because it needs the probe object to exist.
    if (is_public) {
      record(fmt::format("public URL {}/…: anonymous read",
                         StripTrailingSlashes(config_.PublicBaseURL)),
             CheckPublicRead(ctx, key, content));
    }
    // The delete runs even after a failed read, so the probe is not left behind.
    record(label + ": delete", bucket->Delete(ctx, key));
  }
  return steps;
}

Result<> Store::CheckPublicRead(const Context& ctx, const std::string& key,
                                const std::string& expected) const {
  std::string url = fmt::format("{}/{}", StripTrailingSlashes(config_.PublicBaseURL), key);
  Context limited = Context::WithTimeout(ctx, options_.public_read_timeout);
  // Transport errors return unwrapped. The body is capped at 65536 bytes, which is ample for the
  // one-line probe.
  VT_ASSIGN_OR_RETURN(httpclient::Response resp,
                      plain_http_->Do(limited, {.url = url, .max_response_bytes = 65536}));
  // Only a 200 carrying exactly the probe text passes; a 200 with other content means the URL
  // serves something else.
  if (resp.status == 200) {
    if (resp.body == expected) return {};
    return Errorf(
        "GET {} returned something other than the object just written — does "
        "PUBLIC_IMAGE_BASE_URL point at the public bucket?",
        url);
  }
  return Errorf("GET {}: HTTP {} — is the bucket public, and is PUBLIC_IMAGE_BASE_URL its URL?",
                url, resp.status);
}

}  // namespace vt::storage

namespace vt::storage {
Config FromAppConfig(const config::Config& c) {
  // Positional initialisation: the order must match Config's field order, because all fields are
  // strings and a swap would still compile.
  return Config{c.B2Endpoint,         c.B2Region,           c.B2PublicKeyID,   c.B2PublicAppKey,
                c.B2PublicBucket,     c.B2PrivateKeyID,     c.B2PrivateAppKey, c.B2PrivateBucket,
                c.PublicImageBaseURL, c.CloudflareAPIToken, c.CloudflareZoneID};
}
}  // namespace vt::storage
