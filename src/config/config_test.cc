/*
 * Tests configuration loading against the real process environment. Every ConfigTest case starts
 * in a fresh temporary directory with all known variables unset, so the working-directory env-file
 * lookup finds only files the test writes. The cases cover defaults, validation messages, legacy
 * aliases, exact boolean and integer parsing, TLS-derived defaults, env-file parsing and errors,
 * and web-origin checks, plus a check that the example env file stays a complete reference.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vt::config {
namespace {

namespace fs = std::filesystem;

// Every variable the loader reads, including the legacy B2_ aliases and VANTORIO_CONFIG; the
// fixture unsets them all, and the example-file test looks for each non-alias name.
const char* const kAllVars[] = {
    "VANTORIO_CONFIG",
    "HTTP_ADDR",
    "DB_PATH",
    "SESSION_SECRET",
    "S3_ENDPOINT",
    "B2_ENDPOINT",
    "S3_REGION",
    "B2_REGION",
    "S3_PUBLIC_KEY_ID",
    "B2_PUBLIC_KEY_ID",
    "S3_PUBLIC_SECRET",
    "B2_PUBLIC_APP_KEY",
    "S3_PUBLIC_BUCKET",
    "B2_PUBLIC_BUCKET",
    "S3_PRIVATE_KEY_ID",
    "B2_PRIVATE_KEY_ID",
    "S3_PRIVATE_SECRET",
    "B2_PRIVATE_APP_KEY",
    "S3_PRIVATE_BUCKET",
    "B2_PRIVATE_BUCKET",
    "PUBLIC_IMAGE_BASE_URL",
    "CLOUDFLARE_API_TOKEN",
    "CLOUDFLARE_ZONE_ID",
    "BODY_LIMIT_MB",
    "WEB_ORIGIN",
    "CLIENT_IP_HEADER",
    "TLS_DOMAIN",
    "TLS_EMAIL",
    "TLS_CACHE_DIR",
    "HTTPS_ADDR",
    "SERVE_UI",
    "SITE_NAME",
    "OWNER_NAME",
    "UMAMI_SCRIPT_URL",
    "UMAMI_WEBSITE_ID",
    "UPDATE_CHECK",
    "SELF_UPDATE",
    "AUTO_UPDATE",
    "UPDATE_URL",
    "UPDATE_QUIET_MINUTES",
    "ALERT_WEBHOOK_URL",
};
// Set by the env-file tests only.
const char* const kFileTestVars[] = {
    "FROM_FILE", "OTHER", "QUOTED",       "SINGLE",       "MIXED",
    "HASH",      "LONE",  "BEFORE_ERROR", "EMPTY_IN_ENV", "CRLF",
};

// Runs each test in an empty temporary directory with none of the
// configuration variables set, so no stray env file or variable leaks in.
class ConfigTest : public testing::Test {
 protected:
  // Variables are unset before anything else so values from the surrounding environment cannot
  // leak in; the directory name carries the process id so concurrent test processes use different
  // directories.
  void SetUp() override {
    for (const char* v : kAllVars) unsetenv(v);
    for (const char* v : kFileTestVars) unsetenv(v);
    old_cwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() / fs::path("vt-config-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  // Unsets the variables again because env-file loads write into the process environment, which
  // would otherwise carry into the next test.
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    for (const char* v : kAllVars) unsetenv(v);
    for (const char* v : kFileTestVars) unsetenv(v);
  }
  // Binary mode writes the text unchanged, so "\r\n" endings reach the parser as written.
  void WriteEnvFile(const std::string& text, const std::string& name = "vantorio.env") {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // The smallest set for validate to pass: a 32-byte secret, the shortest accepted, and a
  // placeholder for each required storage and URL variable.
  void SetValidStorage() {
    setenv("SESSION_SECRET", std::string(32, 's').c_str(), 1);
    for (const char* v :
         {"S3_ENDPOINT", "S3_PUBLIC_KEY_ID", "S3_PUBLIC_SECRET", "S3_PUBLIC_BUCKET",
          "S3_PRIVATE_KEY_ID", "S3_PRIVATE_SECRET", "S3_PRIVATE_BUCKET", "PUBLIC_IMAGE_BASE_URL"}) {
      setenv(v, "x", 1);
    }
  }

  fs::path old_cwd_, dir_;
};

TEST_F(ConfigTest, DefaultsWithNothingSet) {
  auto c = LoadUnvalidated();
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->HTTPAddr, ":8080");
  EXPECT_EQ(c->DBPath, "./data/photos.db");
  EXPECT_TRUE(c->ServeUI);
  EXPECT_TRUE(c->UpdateCheck);
  EXPECT_FALSE(c->SelfUpdate);
  EXPECT_EQ(c->AutoUpdateDefault, "idle");
  EXPECT_EQ(c->UpdateQuiet, std::chrono::minutes(10));
  // The 64 megabyte default is 64 × 1048576 bytes.
  EXPECT_EQ(c->BodyLimitBytes, 67108864);
  EXPECT_EQ(c->HTTPSAddr, "");
  EXPECT_EQ(c->TLSCacheDir, "");
  EXPECT_EQ(c->WebOrigin, "http://localhost:5173");
  EXPECT_TRUE(c->UpdateURL.starts_with("https://"));

  auto loaded = Load();
  ASSERT_FALSE(loaded);
  // Items are sorted, so PUBLIC_IMAGE_BASE_URL comes first; the Cloudflare and AUTO_UPDATE items
  // are absent because neither Cloudflare variable is set and AUTO_UPDATE defaults to "idle".
  EXPECT_EQ(loaded.error().Message(),
            "missing required config: [PUBLIC_IMAGE_BASE_URL S3_ENDPOINT S3_PRIVATE_BUCKET "
            "S3_PRIVATE_KEY_ID S3_PRIVATE_SECRET S3_PUBLIC_BUCKET S3_PUBLIC_KEY_ID "
            "S3_PUBLIC_SECRET SESSION_SECRET (must be at least 32 bytes)] "
            "(see vantorio.env.example)");
}

TEST_F(ConfigTest, ValidationItemsAreCollectedAndSorted) {
  SetValidStorage();
  ASSERT_TRUE(Load());

  // Breaks four independent rules at once to show that they are all reported in one message.
  setenv("SESSION_SECRET", std::string(31, 's').c_str(), 1);
  setenv("AUTO_UPDATE", "Idle", 1);
  setenv("CLOUDFLARE_API_TOKEN", "tok", 1);
  unsetenv("S3_PUBLIC_BUCKET");
  auto r = Load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "missing required config: [AUTO_UPDATE (must be \"idle\", \"scheduled\" or \"off\") "
            "CLOUDFLARE_API_TOKEN and CLOUDFLARE_ZONE_ID (set both, or neither) "
            "S3_PUBLIC_BUCKET SESSION_SECRET (must be at least 32 bytes)] "
            "(see vantorio.env.example)");

  setenv("SESSION_SECRET", std::string(32, 's').c_str(), 1);
  setenv("AUTO_UPDATE", "scheduled", 1);
  setenv("CLOUDFLARE_ZONE_ID", "zone", 1);
  setenv("S3_PUBLIC_BUCKET", "pub", 1);
  EXPECT_TRUE(Load());
  unsetenv("CLOUDFLARE_API_TOKEN");
  // The Cloudflare rule fails either way round: a zone without a token is as invalid as a token
  // without a zone.
  EXPECT_FALSE(Load()) << "zone without token";
}

TEST_F(ConfigTest, LegacyAliases) {
  // An empty S3_ENDPOINT counts as unset, so the B2 value is used; where both bucket names are set
  // the S3 one wins.
  setenv("S3_ENDPOINT", "", 1);
  setenv("B2_ENDPOINT", "https://b2.example", 1);
  setenv("S3_PUBLIC_BUCKET", "new", 1);
  setenv("B2_PUBLIC_BUCKET", "old", 1);
  setenv("B2_PRIVATE_APP_KEY", "legacy-secret", 1);
  auto c = LoadUnvalidated();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->B2Endpoint, "https://b2.example");
  EXPECT_EQ(c->B2PublicBucket, "new");
  EXPECT_EQ(c->B2PrivateAppKey, "legacy-secret");
  auto v = c->validate();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message().find("B2_"), std::string::npos) << "items use the S3 names";
}

TEST_F(ConfigTest, BooleansCompareExactly) {
  struct {
    const char* var;
    const char* value;
    bool Config::*field;
    bool want;
  } cases[] = {
      {"UPDATE_CHECK", "false", &Config::UpdateCheck, false},
      {"UPDATE_CHECK", "FALSE", &Config::UpdateCheck, true},
      {"UPDATE_CHECK", "0", &Config::UpdateCheck, true},
      {"SERVE_UI", "false", &Config::ServeUI, false},
      {"SERVE_UI", "no", &Config::ServeUI, true},
      {"SELF_UPDATE", "true", &Config::SelfUpdate, true},
      {"SELF_UPDATE", "TRUE", &Config::SelfUpdate, false},
      {"SELF_UPDATE", "1", &Config::SelfUpdate, false},
  };
  for (const auto& c : cases) {
    setenv(c.var, c.value, 1);
    auto cfg = LoadUnvalidated();
    ASSERT_TRUE(cfg);
    // A pointer to member lets one table cover the three boolean fields.
    EXPECT_EQ((*cfg).*(c.field), c.want) << c.var << "=" << c.value;
    unsetenv(c.var);
  }
}

TEST_F(ConfigTest, IntegersAndBodyLimit) {
  struct {
    const char* value;
    int64_t want_bytes;
    const char* want_error;
  } cases[] = {
      {"1", 1048576, nullptr},
      {"+2", 2097152, nullptr},
      {"0", 0, nullptr},
      {"-3", -3145728, nullptr},
      {"64MB", 0, "invalid BODY_LIMIT_MB: parsing \"64MB\": invalid syntax"},
      {" 64", 0, "invalid BODY_LIMIT_MB: parsing \" 64\": invalid syntax"},
      {"-", 0, "invalid BODY_LIMIT_MB: parsing \"-\": invalid syntax"},
      {"99999999999999999999", 0,
       "invalid BODY_LIMIT_MB: parsing \"99999999999999999999\": value out of range"},
      {"9000000000000", 0, "invalid BODY_LIMIT_MB: parsing \"9000000000000\": value out of range"},
  };
  // 9000000000000 fits in int64 but its byte count would not, so the loader's own range check
  // refuses it with the same message form as a parse overflow; "+2", 0 and negative counts all
  // pass because validate checks none of them.
  for (const auto& c : cases) {
    setenv("BODY_LIMIT_MB", c.value, 1);
    auto cfg = LoadUnvalidated();
    if (c.want_error == nullptr) {
      ASSERT_TRUE(cfg) << c.value << ": " << cfg.error().Message();
      EXPECT_EQ(cfg->BodyLimitBytes, c.want_bytes) << c.value;
    } else {
      ASSERT_FALSE(cfg) << c.value;
      EXPECT_EQ(cfg.error().Message(), c.want_error);
    }
  }
  unsetenv("BODY_LIMIT_MB");
  setenv("UPDATE_QUIET_MINUTES", "-5", 1);
  // Negative minutes are accepted.
  EXPECT_EQ(LoadUnvalidated()->UpdateQuiet, std::chrono::minutes(-5));
  setenv("UPDATE_QUIET_MINUTES", "5m", 1);
  EXPECT_EQ(LoadUnvalidated().error().Message(),
            "invalid UPDATE_QUIET_MINUTES: parsing \"5m\": invalid syntax");
}

TEST_F(ConfigTest, TLSDerivations) {
  // Spaces around items and empty items between commas are dropped.
  setenv("TLS_DOMAIN", "  photos.example.com , , www.example.com ", 1);
  auto c = LoadUnvalidated();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->TLSDomains, (std::vector<std::string>{"photos.example.com", "www.example.com"}));
  EXPECT_EQ(c->HTTPAddr, ":80");
  EXPECT_EQ(c->HTTPSAddr, ":443");
  // With the default database path the cache directory comes out as data/acme.
  EXPECT_EQ(c->TLSCacheDir, "data/acme");

  setenv("DB_PATH", "/var/lib/vantorio//db/photos.db", 1);
  setenv("HTTP_ADDR", ":8081", 1);
  setenv("HTTPS_ADDR", ":8443", 1);
  c = LoadUnvalidated();
  EXPECT_EQ(c->HTTPAddr, ":8081");
  EXPECT_EQ(c->HTTPSAddr, ":8443");
  // Explicit addresses win over the TLS defaults, and the doubled slash in DB_PATH does not appear
  // in the derived cache path.
  EXPECT_EQ(c->TLSCacheDir, "/var/lib/vantorio/db/acme");

  unsetenv("TLS_DOMAIN");
  c = LoadUnvalidated();
  // HTTPS_ADDR and the cache default are only derived when TLS domains are set.
  EXPECT_EQ(c->HTTPSAddr, "") << "not read without TLS domains";
  EXPECT_EQ(c->TLSCacheDir, "");
}

TEST_F(ConfigTest, EnvFileFillsOnlyUnsetVariables) {
  // Each line exercises one parser rule: comments and blank lines skipped, export prefix and
  // surrounding spaces trimmed, only the first '=' splitting, matching outer quotes stripped with
  // nothing unescaped, mismatched or lone quotes kept, a mid-value '#' kept, and a CRLF ending.
  WriteEnvFile(
      "# comment\n"
      "\n"
      "FROM_FILE=file\n"
      "EMPTY_IN_ENV=file\n"
      "  export OTHER = a=b=c  \n"
      "QUOTED=\"quoted value\"\n"
      "SINGLE='it''s'\n"
      "MIXED=\"mixed'\n"
      "LONE=\"\n"
      "HASH=abc # not a comment\n"
      "CRLF=windows\r\n"
      "DB_PATH=from-file.db\n");
  // Both are already defined, so the file must not replace them, even the one set to the empty
  // string.
  setenv("EMPTY_IN_ENV", "", 1);
  setenv("DB_PATH", "env.db", 1);
  auto c = LoadUnvalidated();
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_STREQ(getenv("FROM_FILE"), "file");
  EXPECT_STREQ(getenv("EMPTY_IN_ENV"), "") << "an empty variable still counts as defined";
  EXPECT_STREQ(getenv("OTHER"), "a=b=c");
  EXPECT_STREQ(getenv("QUOTED"), "quoted value");
  EXPECT_STREQ(getenv("SINGLE"), "it''s");
  EXPECT_STREQ(getenv("MIXED"), "\"mixed'");
  EXPECT_STREQ(getenv("LONE"), "\"");
  EXPECT_STREQ(getenv("HASH"), "abc # not a comment");
  EXPECT_STREQ(getenv("CRLF"), "windows");
  EXPECT_EQ(c->DBPath, "env.db");
}

TEST_F(ConfigTest, EnvFileErrors) {
  // The fourth line of the file is a bare "export" with no '=', so loading stops there with an
  // error, leaving NOPE unread.
  WriteEnvFile("# one\n\nBEFORE_ERROR=kept\nexport\nNOPE\n");
  auto r = LoadUnvalidated();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "vantorio.env:4: expected KEY=VALUE");
  EXPECT_STREQ(getenv("BEFORE_ERROR"), "kept") << "earlier lines stay applied";

  // An explicit path is opened even when missing, so the open error surfaces instead of the file
  // being skipped.
  setenv("VANTORIO_CONFIG", (dir_ / "missing.env").c_str(), 1);
  r = LoadUnvalidated();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "open config " + (dir_ / "missing.env").string() + ": No such file or directory");

  // The second line is longer than 65536 bytes; the message begins with the absolute path, so only
  // its suffix is checked.
  WriteEnvFile("OK=1\n" + std::string(70000, 'x') + "\n", "long.env");
  setenv("VANTORIO_CONFIG", (dir_ / "long.env").c_str(), 1);
  r = LoadUnvalidated();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find(":2: line longer than 65536 bytes"), std::string::npos)
      << r.error().Message();
}

// VANTORIO_CONFIG replaces the lookup entirely, so the working-directory file is not read.
TEST_F(ConfigTest, ExplicitEnvFileIsUsedInsteadOfWorkingDirectory) {
  WriteEnvFile("SITE_NAME=cwd\n");
  WriteEnvFile("SITE_NAME=explicit\n", "other.env");
  setenv("VANTORIO_CONFIG", (dir_ / "other.env").c_str(), 1);
  auto c = LoadUnvalidated();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->SiteName, "explicit");
}

TEST_F(ConfigTest, SessionSecretLengthBoundary) {
  SetValidStorage();
  setenv("SESSION_SECRET", std::string(32, 'k').c_str(), 1);
  EXPECT_TRUE(Load());
  setenv("SESSION_SECRET", std::string(31, 'k').c_str(), 1);
  EXPECT_FALSE(Load());
}

TEST(SplitListTest, TrimsAndDropsEmpty) {
  EXPECT_EQ(splitList(""), std::vector<std::string>{});
  EXPECT_EQ(splitList(" , ,"), std::vector<std::string>{});
  EXPECT_EQ(splitList("a"), std::vector<std::string>{"a"});
  EXPECT_EQ(splitList("a,\tb ,c"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CheckWebOriginTest, AcceptsOnlySingleOrigins) {
  for (const char* ok :
       {"https://photos.example.com", "http://localhost:5173", "https://photos.example.com/",
        "HTTPS://Photos.Example.com", "http://[::1]:8080", "http://127.0.0.1"}) {
    // A trailing '/', an upper-case scheme, a bracketed IPv6 host with a port and an IPv4 host
    // without one are all accepted.
    EXPECT_TRUE(CheckWebOrigin(ok)) << ok;
  }
  for (const char* bad :
       {"*", "", "photos.example.com", "https://", "https://*.example.com",
        "https://a.example.com,https://b.example.com", "https://photos.example.com/gallery",
        "https://photos.example.com?x=1", "https://user@photos.example.com",
        "ftp://photos.example.com", "https://photos.example.com:0",
        "https://photos.example.com:99999", "https://photos.example.com:", "http://[::1"}) {
    // Refused: a wildcard, empty text, no scheme, no host, a list, a path, a query, userinfo,
    // another scheme, ports 0 and 99999, an empty port and an unclosed IPv6 bracket.
    EXPECT_FALSE(CheckWebOrigin(bad)) << bad;
  }
}

}  // namespace
}  // namespace vt::config

namespace vt::config {
namespace {

// The example env file must parse, and must mention every variable the
// loader reads, so that it stays a complete reference.
TEST_F(ConfigTest, ExampleFileParsesAndListsEveryVariable) {
  // The path is joined to VT_SOURCE_DIR by literal concatenation, so it does not depend on the
  // working directory the fixture switched to.
  const std::string example = VT_SOURCE_DIR "/vantorio.env.example";
  setenv("VANTORIO_CONFIG", example.c_str(), 1);
  auto c = LoadUnvalidated();
  ASSERT_TRUE(c) << c.error().Message();
  // Loading the example must leave HTTP_ADDR at its :8080 default.
  EXPECT_EQ(c->HTTPAddr, ":8080");

  std::ifstream in(example);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  for (const char* v : kAllVars) {
    std::string name(v);
    // Legacy B2_ aliases and the file-selecting variable itself need not appear; every other name
    // is searched for as "NAME=".
    if (name == "VANTORIO_CONFIG" || name.starts_with("B2_")) continue;
    EXPECT_NE(text.find(name + "="), std::string::npos) << name << " is not in the example";
  }
}

}  // namespace
}  // namespace vt::config
