// The object store: a photo's four objects in one of two S3 buckets, their
// keys and public URLs, the CDN purge, database backups and the storage
// self-test.
//
// Ownership: New returns the one Store of the process; it keeps its own copy
// of the configuration and its HTTP clients.
// Thread safety: immutable after New; every operation may run concurrently.
// Errors: as documented per operation; service and transport errors are
// kept as causes.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httpclient/client.h"
#include "storage/s3.h"

namespace vt::storage {

// One stored object of a photo.
using Size = std::string_view;
inline constexpr Size kThumb = "thumb";
inline constexpr Size kMedium = "medium";
inline constexpr Size kLarge = "large";
inline constexpr Size kOriginal = "o";
// Every walk over a photo's objects uses this order.
inline constexpr std::array<Size, 4> kAllSizes = {kThumb, kMedium, kLarge, kOriginal};

// "<storage key without trailing slashes>/<size>.<webp|jpg>"
std::string ObjectKey(std::string_view storage_key, Size size);

struct Config {
  std::string Endpoint;
  std::string Region;
  std::string PublicKeyID;
  std::string PublicAppKey;
  std::string PublicBucket;
  std::string PrivateKeyID;
  std::string PrivateAppKey;
  std::string PrivateBucket;
  std::string PublicBaseURL;
  std::string CloudflareAPIToken;
  std::string CloudflareZoneID;
};

// Settings of the implementation, not of the deployment; tests point them at
// local servers.
struct Options {
  std::string cdn_api_base = "https://api.cloudflare.com/client/v4";
  std::chrono::milliseconds s3_timeout{300'000};
  std::chrono::milliseconds cdn_timeout{30'000};
  std::chrono::milliseconds public_read_timeout{20'000};
};

// Object bytes by size. The buffers are only read, and must stay unchanged
// until the call returns.
using Renditions = std::map<Size, std::string_view>;

struct OpenedObject {
  std::string body;          // the whole object
  std::string content_type;  // "application/octet-stream" when the service reports none
};

// One step of the storage self-test.
struct CheckResult {
  std::string Step;
  std::optional<Error> Err;  // empty when the step passed
};

class Store {
 public:
  static Result<std::unique_ptr<Store>> New(const Config& config, const Options& options = {});
  ~Store();

  // Writes all four objects into the bucket of privacy ("public" selects the
  // public bucket; anything else the private one), concurrently; the first
  // failure stops the others. Content type: image/webp, and content_type for
  // the original.
  Result<> Upload(const Context& ctx, std::string_view storage_key, std::string_view privacy,
                  const Renditions& renditions, std::string_view content_type) const;
  // Overwrites the given WebP renditions; never the original.
  Result<> ReplaceRenditions(const Context& ctx, std::string_view storage_key,
                             std::string_view privacy, const Renditions& renditions) const;
  Result<> ReplaceOriginal(const Context& ctx, std::string_view storage_key,
                           std::string_view privacy, std::string_view data,
                           std::string_view content_type) const;
  // Reads one object whole (objects are at most an upload's size).
  Result<OpenedObject> Open(const Context& ctx, std::string_view storage_key,
                            std::string_view privacy, Size size) const;
  // Copies the four objects, one after the other, to the other privacy's
  // bucket; removes nothing.
  Result<> CopyAllRenditions(const Context& ctx, std::string_view storage_key,
                             std::string_view from_privacy, std::string_view to_privacy) const;
  // Deletes the four objects concurrently; all are tried, failures joined.
  Result<> DeleteAllRenditions(const Context& ctx, std::string_view storage_key,
                               std::string_view privacy) const;
  std::string PublicURL(std::string_view storage_key, Size size) const;
  // Purges the photo's public objects from the CDN (no-op without a token).
  Result<> PurgeCDN(const Context& ctx, std::string_view storage_key) const;

  // Backups live in the private bucket under "backups/".
  Result<> UploadBackup(const Context& ctx, std::string_view name, std::FILE* file) const;
  Result<std::vector<std::string>> ListBackupKeys(const Context& ctx) const;
  Result<> DeleteBackup(const Context& ctx, std::string_view key) const;

  // Writes, reads back and deletes a probe object in each bucket and reads
  // it anonymously through the public base URL. Never fails as a whole.
  std::vector<CheckResult> Check(const Context& ctx) const;

  // The 20 URLs the CDN purge names for a photo (for tests and callers).
  std::vector<std::string> PurgeURLs(std::string_view storage_key) const;

 private:
  Store(Config config, Options options);
  const S3Bucket& BucketFor(std::string_view privacy) const;
  struct PutItem {
    std::string key;
    std::string_view body;
    std::string_view content_type;
  };
  // Writes the items at once; the first failure stops the rest and is
  // returned as "<verb> <key>: <cause>".
  Result<> PutConcurrently(const Context& ctx, const S3Bucket& bucket,
                           const std::vector<PutItem>& items, std::string_view verb) const;
  Result<> Purge(const Context& ctx, const std::string& body) const;
  Result<> CheckPublicRead(const Context& ctx, const std::string& key,
                           const std::string& expected) const;

  Config config_;
  Options options_;
  std::unique_ptr<httpclient::Client> s3_http_;
  std::unique_ptr<httpclient::Client> cdn_http_;
  std::unique_ptr<httpclient::Client> plain_http_;
  std::unique_ptr<S3Bucket> public_;
  std::unique_ptr<S3Bucket> private_;
};

}  // namespace vt::storage

#include "config/config.h"

namespace vt::storage {
// The eleven storage settings of the program configuration, in order.
Config FromAppConfig(const config::Config& c);
}  // namespace vt::storage
