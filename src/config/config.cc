/*
 * Builds a Config from environment variables after first applying an optional env file that only
 * fills in variables not already defined. loadEnvFile picks the explicit VANTORIO_CONFIG path, or
 * else the first existing candidate (working directory, then the executable's directory), and
 * hands it to applyEnvFile, which parses KEY=VALUE lines and calls setenv. LoadUnvalidated then
 * reads each setting with defaults and legacy aliases, derives the TLS-related values and parses
 * the integer settings. Load adds validate, which gathers every problem into one sorted error, and
 * CheckWebOrigin separately checks a single origin string.
 */
#include "config/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/path.h"
#include "base/strings.h"

namespace vt::config {
namespace {

// A line together with its line end may be at most this long.
constexpr size_t kMaxLineBytes = 65536;

constexpr std::string_view kSpace = " \t\n\v\f\r";

// Returns an empty view when s is all whitespace; otherwise the slice from the first to the last
// non-space character, e.g. " a b " gives "a b".
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// The variable's value; unset and empty are the same everywhere here.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The default applies both when the variable is unset and when it is set to an empty string.
std::string EnvOr(const char* name, std::string_view def) {
  std::string v = Env(name);
  return v.empty() ? std::string(def) : v;
}

// The first non-empty of the current name and its legacy alias.
std::string EnvAlias(const char* name, const char* alias) {
  // When both names are set the current name wins; an empty current name falls back to the alias,
  // e.g. S3_ENDPOINT="" with B2_ENDPOINT set gives the B2 value.
  std::string v = Env(name);
  return v.empty() ? Env(alias) : v;
}

Error SysError(int err) { return Error::New(std::strerror(err)); }

// Applies one env file that is known to exist (or was named explicitly).
Result<> applyEnvFile(const std::string& path) {
  // The "e" mode flag opens the file close-on-exec; the unique_ptr closes it on every return path,
  // including the mid-loop error returns.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!f) return Wrapf(SysError(errno), "open config {}", path);

  // getline allocates and grows data itself; the destructor frees it however the loop is left.
  struct LineBuffer {
    char* data = nullptr;
    size_t cap = 0;
    ~LineBuffer() { std::free(data); }
  } buf;
  for (int line_no = 1;; ++line_no) {
    // errno is cleared first so that a read error reported without errno can be detected, and EIO
    // is used in that case.
    errno = 0;
    ssize_t n = ::getline(&buf.data, &buf.cap, f.get());
    // A negative count means either end of file or a read error; ferror tells them apart.
    if (n < 0) {
      if (std::ferror(f.get())) return SysError(errno != 0 ? errno : EIO);
      return {};  // end of file
    }
    std::string_view line(buf.data, static_cast<size_t>(n));
    // Checked before the line end is stripped, so the limit includes the newline; a 70000-byte
    // line fails with its line number, while lines before it stay applied.
    if (line.size() > kMaxLineBytes) {
      return Errorf("{}:{}: line longer than {} bytes", path, line_no, kMaxLineBytes);
    }
    // Removing "\n" and then "\r" makes CRLF files give the same values as LF files.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    line = Trim(line);
    // Only a line whose first non-space character is '#' is a comment; a '#' after a value stays
    // part of the value.
    if (line.empty() || line.front() == '#') continue;
    // The key is trimmed again below, so extra spaces between "export" and the key do not matter.
    if (line.size() > 6 && line.starts_with("export ")) line.remove_prefix(7);

    // Splits at the first '=', so "OTHER = a=b=c" gives key OTHER and value "a=b=c"; a line with
    // no '=' stops the whole file with an error.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Errorf("{}:{}: expected KEY=VALUE", path, line_no);
    std::string key(Trim(line.substr(0, eq)));
    std::string_view value = Trim(line.substr(eq + 1));
    // One pair of matching outer quotes is removed and nothing inside is unescaped; mismatched
    // quotes or a lone quote stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (std::getenv(key.c_str()) != nullptr) continue;     // the environment wins, even when empty
    ::setenv(key.c_str(), std::string(value).c_str(), 1);  // a bad key is ignored
  }
}

bool Exists(const std::string& path) {
  // A path that cannot be stat'ed is treated as absent, so it is skipped rather than reported.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Accepts an optional single '+' or '-' followed by decimal digits and nothing else. from_chars
// takes '-' but not '+', so a '+' is skipped by hand, and the last test refuses "+-5", which would
// otherwise parse as -5. Range is checked first, so "99999999999999999999" reports "value out of
// range" while "64MB", " 64" and "-" report "invalid syntax".
Result<int64_t> ParseInt(const char* name, const std::string& text) {
  int64_t v = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, v);
  if (ec == std::errc::result_out_of_range) {
    return Errorf("invalid {}: parsing \"{}\": value out of range", name, text);
  }
  if (ec != std::errc() || ptr != end || begin == end || (begin != text.data() && *begin == '-')) {
    return Errorf("invalid {}: parsing \"{}\": invalid syntax", name, text);
  }
  return v;
}

}  // namespace

// An explicit VANTORIO_CONFIG path is opened even if it does not exist, so its open error is
// returned. The default candidates are used only when they exist, the working directory first. If
// /proc/self/exe cannot be read, only the working directory is tried, and finding no file at all
// is not an error.
Result<> loadEnvFile() {
  std::string explicit_path = Env("VANTORIO_CONFIG");
  if (!explicit_path.empty()) return applyEnvFile(explicit_path);

  std::vector<std::string> candidates{std::string(kEnvFileName)};
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) candidates.push_back(JoinPath(exe.parent_path().string(), kEnvFileName));
  for (const auto& c : candidates) {
    if (Exists(c)) return applyEnvFile(c);
  }
  return {};
}

std::vector<std::string> splitList(std::string_view s) { return SplitTrimmed(s); }

// An empty variable gives def just as an unset one does; any other text must parse completely.
Result<int64_t> getEnvInt(const char* name, int64_t def) {
  std::string v = Env(name);
  if (v.empty()) return def;
  return ParseInt(name, v);
}

Result<Config> LoadUnvalidated() {
  // The env file is applied first so that every Env call below sees the values it filled in.
  VT_TRY(loadEnvFile());

  Config c;
  c.DBPath = EnvOr("DB_PATH", "./data/photos.db");
  c.HTTPAddr = EnvOr("HTTP_ADDR", ":8080");
  c.SessionSecret = Env("SESSION_SECRET");
  c.B2Endpoint = EnvAlias("S3_ENDPOINT", "B2_ENDPOINT");
  c.B2Region = EnvAlias("S3_REGION", "B2_REGION");
  c.B2PublicKeyID = EnvAlias("S3_PUBLIC_KEY_ID", "B2_PUBLIC_KEY_ID");
  c.B2PublicAppKey = EnvAlias("S3_PUBLIC_SECRET", "B2_PUBLIC_APP_KEY");
  c.B2PublicBucket = EnvAlias("S3_PUBLIC_BUCKET", "B2_PUBLIC_BUCKET");
  c.B2PrivateKeyID = EnvAlias("S3_PRIVATE_KEY_ID", "B2_PRIVATE_KEY_ID");
  c.B2PrivateAppKey = EnvAlias("S3_PRIVATE_SECRET", "B2_PRIVATE_APP_KEY");
  c.B2PrivateBucket = EnvAlias("S3_PRIVATE_BUCKET", "B2_PRIVATE_BUCKET");
  c.PublicImageBaseURL = Env("PUBLIC_IMAGE_BASE_URL");
  c.CloudflareAPIToken = Env("CLOUDFLARE_API_TOKEN");
  c.CloudflareZoneID = Env("CLOUDFLARE_ZONE_ID");
  c.WebOrigin = EnvOr("WEB_ORIGIN", kDefaultWebOrigin);
  c.ClientIPHeader = Env("CLIENT_IP_HEADER");
  c.TLSDomains = splitList(Env("TLS_DOMAIN"));
  c.TLSEmail = Env("TLS_EMAIL");
  c.TLSCacheDir = Env("TLS_CACHE_DIR");
  // Comparisons are exact: only "false" turns ServeUI or UpdateCheck off and only "true" turns
  // SelfUpdate on; "FALSE", "0" or "1" leave the defaults.
  c.ServeUI = Env("SERVE_UI") != "false";
  c.SiteName = Env("SITE_NAME");
  c.OwnerName = Env("OWNER_NAME");
  c.UmamiScript = Env("UMAMI_SCRIPT_URL");
  c.UmamiSiteID = Env("UMAMI_WEBSITE_ID");
  c.UpdateCheck = Env("UPDATE_CHECK") != "false";
  c.SelfUpdate = Env("SELF_UPDATE") == "true";
  c.AutoUpdateDefault = EnvOr("AUTO_UPDATE", "idle");
  c.UpdateURL = EnvOr("UPDATE_URL", kDefaultUpdateURL);
  c.AlertWebhookURL = Env("ALERT_WEBHOOK_URL");

  // With TLS domains the listeners default to :80 and :443, replacing the :8080 default unless
  // HTTP_ADDR is set, and the ACME cache defaults to "acme" beside the database file.
  if (!c.TLSDomains.empty()) {
    c.HTTPAddr = EnvOr("HTTP_ADDR", ":80");
    c.HTTPSAddr = EnvOr("HTTPS_ADDR", ":443");
    if (c.TLSCacheDir.empty()) c.TLSCacheDir = JoinPath(DirName(c.DBPath), "acme");
  }

  // Negative minutes are accepted as parsed; no range is enforced here.
  VT_ASSIGN_OR_RETURN(int64_t quiet, getEnvInt("UPDATE_QUIET_MINUTES", 10));
  c.UpdateQuiet = std::chrono::minutes(quiet);

  VT_ASSIGN_OR_RETURN(int64_t body_mb, getEnvInt("BODY_LIMIT_MB", 64));
  // Megabytes to bytes. A value whose byte count does not fit is refused
  // rather than wrapped into some unrelated (possibly tiny) limit.
  if (body_mb > (INT64_MAX >> 20) || body_mb < (INT64_MIN >> 20)) {
    // INT64_MAX >> 20 is the largest megabyte count whose byte count fits, so 9000000000000 is
    // refused here, while -3 passes and becomes -3145728.
    return Errorf("invalid BODY_LIMIT_MB: parsing \"{}\": value out of range",
                  Env("BODY_LIMIT_MB"));
  }
  // One unit is 1 << 20 = 1048576 bytes, so the default 64 becomes 67108864.
  c.BodyLimitBytes = body_mb * (int64_t{1} << 20);
  return c;
}

// Runs every check before returning, so one error names all problems; items use the S3_ names even
// when a value came from a B2_ alias. The secret length is counted in bytes: 31 fails, 32 passes.
Result<> Config::validate() const {
  std::vector<std::string> missing;
  if (SessionSecret.size() < 32) missing.emplace_back("SESSION_SECRET (must be at least 32 bytes)");
  const std::pair<const std::string*, const char*> required[] = {
      {&B2Endpoint, "S3_ENDPOINT"},
      {&B2PublicKeyID, "S3_PUBLIC_KEY_ID"},
      {&B2PublicAppKey, "S3_PUBLIC_SECRET"},
      {&B2PublicBucket, "S3_PUBLIC_BUCKET"},
      {&B2PrivateKeyID, "S3_PRIVATE_KEY_ID"},
      {&B2PrivateAppKey, "S3_PRIVATE_SECRET"},
      {&B2PrivateBucket, "S3_PRIVATE_BUCKET"},
      {&PublicImageBaseURL, "PUBLIC_IMAGE_BASE_URL"},
  };
  for (const auto& [value, name] : required) {
    if (value->empty()) missing.emplace_back(name);
  }
  // Fails when exactly one of the two is set.
  if (CloudflareAPIToken.empty() != CloudflareZoneID.empty()) {
    missing.emplace_back("CLOUDFLARE_API_TOKEN and CLOUDFLARE_ZONE_ID (set both, or neither)");
  }
  // Comparison is case-sensitive, so "Idle" is refused.
  if (AutoUpdateDefault != "idle" && AutoUpdateDefault != "scheduled" &&
      AutoUpdateDefault != "off") {
    missing.emplace_back(R"(AUTO_UPDATE (must be "idle", "scheduled" or "off"))");
  }
  if (missing.empty()) return {};
  // Sorting keeps the message stable regardless of check order, e.g. PUBLIC_IMAGE_BASE_URL is
  // listed before S3_ENDPOINT.
  std::sort(missing.begin(), missing.end());
  return Errorf("missing required config: [{}] (see vantorio.env.example)",
                fmt::join(missing, " "));
}

// Neither a read error nor a validation error returns a Config.
Result<Config> Load() {
  VT_ASSIGN_OR_RETURN(Config c, LoadUnvalidated());
  VT_TRY(c.validate());
  return c;
}

Result<> CheckWebOrigin(std::string_view origin) {
  auto bad = [&] {
    return Errorf(
        "WEB_ORIGIN must be a single origin: scheme, \"://\", host and optional port, such as "
        "\"https://photos.example.com\" (got \"{}\")",
        origin);
  };
  std::string_view rest = origin;
  // Text without "://", such as a bare host or "*", fails here.
  size_t sep = rest.find("://");
  if (sep == std::string_view::npos) return bad();
  std::string scheme(rest.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  if (scheme != "http" && scheme != "https") return bad();
  rest.remove_prefix(sep + 3);
  // Only one '/' is dropped; a path such as "/gallery" leaves a '/' in the host, which the
  // character check below refuses.
  if (rest.ends_with('/')) rest.remove_suffix(1);

  std::string_view host = rest, port;
  // For a bracketed IPv6 host the host runs to the first ']'; "[]" and a missing ']' fail, and
  // only ":port" may follow the bracket.
  if (rest.starts_with('[')) {  // IPv6 literal
    size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return bad();
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad();
      port = after.substr(1);
      if (port.empty()) return bad();
    }
  } else {
    // Splits at the last ':', so "localhost:5173" gives port 5173, while "host:" fails for its
    // empty port.
    if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return bad();
    }
    if (host.empty()) return bad();
    // Only letters, digits, '-', '.', '_' and bytes of 0x80 and above are allowed, which refuses
    // '*', ',', '/', '?', '@' and the like.
    for (char ch : host) {
      bool ok = std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' ||
                ch == '_' || static_cast<unsigned char>(ch) >= 0x80;
      if (!ok) return bad();
    }
  }
  if (!port.empty()) {
    unsigned p = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // The port must be all digits in 1..65535; 0, 99999 and values too large for unsigned all
    // fail.
    if (ec != std::errc() || ptr != port.data() + port.size() || p == 0 || p > 65535) return bad();
  }
  return {};
}

}  // namespace vt::config
