// The configuration record shared by all three programs.
//
// All settings come from environment variables. An optional env file
// ("vantorio.env", or the path in VANTORIO_CONFIG) is applied first and only
// fills in variables the environment does not already define. Nothing is
// cached: every call re-reads the environment.
//
// Thread safety: Load/LoadUnvalidated modify the process environment (from
// the env file) and must run on the main thread before other threads start.
// A Config is afterwards only read, from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vt::config {

// Plain record; fields are named as in the data model and kept in its order.
struct Config {
  std::string HTTPAddr;
  std::string DBPath;
  std::string SessionSecret;  // raw bytes
  std::string B2Endpoint;
  std::string B2Region;
  std::string B2PublicKeyID;
  std::string B2PublicAppKey;
  std::string B2PublicBucket;
  std::string B2PrivateKeyID;
  std::string B2PrivateAppKey;
  std::string B2PrivateBucket;
  std::string PublicImageBaseURL;
  std::string CloudflareAPIToken;
  std::string CloudflareZoneID;
  int64_t BodyLimitBytes = 0;
  std::string WebOrigin;
  std::string ClientIPHeader;
  std::vector<std::string> TLSDomains;
  std::string TLSEmail;
  std::string TLSCacheDir;
  std::string HTTPSAddr;
  bool ServeUI = true;
  std::string SiteName;
  std::string OwnerName;
  std::string UmamiScript;
  std::string UmamiSiteID;
  bool UpdateCheck = true;
  bool SelfUpdate = false;
  std::string AutoUpdateDefault;
  std::string UpdateURL;
  std::chrono::minutes UpdateQuiet{0};
  std::string AlertWebhookURL;

  // Collects every problem into one "missing required config: [...]" error.
  Result<> validate() const;
};

inline constexpr std::string_view kEnvFileName = "vantorio.env";
inline constexpr std::string_view kDefaultWebOrigin = "http://localhost:5173";
inline constexpr std::string_view kDefaultUpdateURL = "https://releases.vantorio.app";

// Reads and validates. No record is returned with an error.
Result<Config> Load();
// Reads only; errors come from the env file and integer parsing.
Result<Config> LoadUnvalidated();

// Finds and applies the env file (see config.cc for the rules).
Result<> loadEnvFile();
// Splits at ",", trims each piece, drops empty ones.
std::vector<std::string> splitList(std::string_view s);
// The variable as a signed decimal integer, or def when unset or empty.
Result<int64_t> getEnvInt(const char* name, int64_t def);

// Whether origin is one web origin: "http" or "https", "://", a host and an
// optional port, nothing else (a single trailing "/" is tolerated). The HTTP
// layer compares request origins against it, so a wildcard, a list or a URL
// with a path would silently trust the wrong thing; start-up refuses them.
Result<> CheckWebOrigin(std::string_view origin);

}  // namespace vt::config
