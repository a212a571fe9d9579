// Runs the built programs as a user would: real processes, real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/testutil.h"
#include "storage/s3server_fixture.h"
#include "testproc.h"

namespace {

namespace fs = std::filesystem;
using vt::testutil::Child;
using vt::testutil::Outcome;
using vt::testutil::ValidEnv;
using namespace std::chrono_literals;

// Each run gets a fresh temporary directory, discarded on return. The Outcome holds the exit
// status, stdout and stderr.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) {
  vt::testutil::TempDir dir;
  Child c(dir, program, args, env);
  return c.Wait();
}

// Every accepted version form prints "name version" and a newline on stdout.
TEST(ProgramsTest, VersionLines) {
  const std::string v = VT_VERSION_TEXT;
  EXPECT_EQ(RunProgram(VANTORIOD, {"-version"}).out, "vantoriod " + v + "\n");
  EXPECT_EQ(RunProgram(VANTORIOD, {"--version"}).out, "vantoriod " + v + "\n");
  EXPECT_EQ(RunProgram(VAULTCTL, {"-version"}).out, "vaultctl " + v + "\n");
  for (const char* form : {"version", "-version", "--version"}) {
    Outcome r = RunProgram(VANTORIOCTL, {form});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vantorioctl " + v + "\n");
  }
}

// Flag errors exit 2 and print the usage text. vantorioctl with no command or "help" instead exits
// 1 with its own usage on stderr.
TEST(ProgramsTest, BadCommandLines) {
  Outcome unknown = RunProgram(VANTORIOD, {"-port", "80"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("flag provided but not defined: -port"), std::string::npos);
  EXPECT_NE(unknown.err.find("print the version and exit"), std::string::npos);

  Outcome keep = RunProgram(VAULTCTL, {"-keep", "many"});
  EXPECT_EQ(keep.status, 2);
  EXPECT_NE(keep.err.find("-keep int"), std::string::npos);

  for (std::vector<std::string> args : {std::vector<std::string>{}, {"help"}}) {
    Outcome r = RunProgram(VANTORIOCTL, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("usage:\n  vantorioctl set-password <username>")) << r.err;
  }
}

// The data directory must not exist afterwards. This shows the config is checked before the
// database path is touched.
TEST(ProgramsTest, ServerRefusesIncompleteConfigBeforeTouchingDatabase) {
  vt::testutil::TempDir dir;
  auto env = ValidEnv(dir.File("data/photos.db"));
  env.erase("SESSION_SECRET");
  Child c(dir, VANTORIOD, {}, env);
  Outcome r = c.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("config: missing required config: [SESSION_SECRET (must be at least 32 "
                       "bytes)] (see vantorio.env.example)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

TEST(ProgramsTest, ServerRefusesWildcardOrigin) {
  vt::testutil::TempDir dir;
  auto env = ValidEnv(dir.File("photos.db"));
  env["WEB_ORIGIN"] = "*";
  Child c(dir, VANTORIOD, {}, env);
  Outcome r = c.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("config: WEB_ORIGIN must be a single origin"), std::string::npos) << r.err;
}

// 4096 bytes of 'j' are not a valid database file, so opening succeeds but migration fails.
TEST(ProgramsTest, ServerReportsUnusableDatabase) {
  vt::testutil::TempDir dir;
  std::ofstream(dir.File("junk.db")) << std::string(4096, 'j');
  Child c(dir, VANTORIOD, {}, ValidEnv(dir.File("junk.db")));
  Outcome r = c.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(" db: migrate: run migrations: file is not a database"), std::string::npos)
      << r.err;
}

// Each case must exit 1 with stderr ending in its own message.
TEST(ProgramsTest, StartUpFailuresAreFatalWithTheirMessage) {
  struct Case {
    const char* name;
    std::string env_file;                      // written as vantorio.env when non-empty
    std::map<std::string, std::string> extra;  // on top of a valid environment
    std::string want;
  };
  const Case cases[] = {
      {"malformed env line",
       "# settings\nSITE_NAME\n",
       {},
       " config: vantorio.env:2: expected KEY=VALUE\n"},
      {"bad integer",
       "",
       {{"BODY_LIMIT_MB", "64MB"}},
       " config: invalid BODY_LIMIT_MB: parsing \"64MB\": invalid syntax\n"},
      {"database under a file",
       "",
       {{"DB_PATH", "plain/photos.db"}},
       " db: create db directory: mkdir plain: Not a directory\n"},
      {"database is a directory",
       "",
       {{"DB_PATH", "."}},
       " db: migrate: run migrations: unable to open database file\n"},
  };
  // A fresh directory for each case, so an env file or database from one case cannot affect the
  // next.
  for (const auto& c : cases) {
    vt::testutil::TempDir dir;
    // A regular file named "plain", so DB_PATH "plain/photos.db" fails when it tries to create
    // "plain" as a directory.
    std::ofstream(dir.File("plain")) << "x";
    if (!c.env_file.empty()) std::ofstream(dir.File("vantorio.env")) << c.env_file;
    // A relative DB_PATH. The "mkdir plain" message shows it resolves against the child's working
    // directory, the case directory.
    auto env = ValidEnv("photos.db");
    for (const auto& [k, v] : c.extra) env[k] = v;
    Child child(dir, VANTORIOD, {}, env);
    Outcome r = child.Wait();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.err.ends_with(c.want)) << c.name << ": " << r.err;
  }
}

// The child gets an empty environment, so every setting must come from vantorio.env, including its
// "export "-prefixed lines.
TEST(ProgramsTest, ServerMigratesFromEnvFileAndStopsOnSignal) {
  vt::testutil::TempDir dir;
  std::string env_file;
  auto file_env = ValidEnv("./data/photos.db");
  // A free port, so the server can bind without clashing with other tests.
  file_env["HTTP_ADDR"] = "127.0.0.1:" + std::to_string(vt::testutil::FreePort());
  for (const auto& [k, v] : file_env) env_file += "export " + k + "=" + v + "\n";
  std::ofstream(dir.File("vantorio.env")) << env_file;
  Child c(dir, VANTORIOD, {}, {});
  // SIGTERM is sent only after the listening line, so it arrives once startup and migration have
  // finished. A clean stop exits 0.
  ASSERT_TRUE(c.WaitForErr("listening on 127.0.0.1:"));
  c.Signal(SIGTERM);
  Outcome r = c.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("db: schema migrated to version 19 (19 applied)"), std::string::npos);
  EXPECT_NE(r.err.find("vantoriod shutting down"), std::string::npos);
  // The relative "./data/photos.db" was created, parent directory included, under the working
  // directory.
  EXPECT_TRUE(fs::exists(dir.path() / "data/photos.db"));
}

}  // namespace

namespace {

// Runs vaultctl against a local S3 test server: a full backup first, then a run with a setting
// missing.
TEST(ProgramsTest, VaultctlBacksUpOrFailsWithStatusOne) {
  vt::testutil::S3Server s3;
  vt::testutil::TempDir dir;
  auto cfg = s3.StoreConfig();
  std::map<std::string, std::string> env = {{"SESSION_SECRET", std::string(32, 's')},
                                            {"S3_ENDPOINT", cfg.Endpoint},
                                            {"S3_PUBLIC_KEY_ID", cfg.PublicKeyID},
                                            {"S3_PUBLIC_SECRET", cfg.PublicAppKey},
                                            {"S3_PUBLIC_BUCKET", cfg.PublicBucket},
                                            {"S3_PRIVATE_KEY_ID", cfg.PrivateKeyID},
                                            {"S3_PRIVATE_SECRET", cfg.PrivateAppKey},
                                            {"S3_PRIVATE_BUCKET", cfg.PrivateBucket},
                                            {"PUBLIC_IMAGE_BASE_URL", cfg.PublicBaseURL},
                                            {"DB_PATH", "data/photos.db"},
                                            {"TMPDIR", dir.File("tmp")}};
  // TMPDIR points inside the test directory, so the snapshot's temporary file can be checked for
  // afterwards.
  fs::create_directories(dir.File("tmp"));
  {
    Child c(dir, VAULTCTL, {"-keep", "3"}, env);
    Outcome r = c.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    // The snapshot goes to a file in TMPDIR named with the "vantorio-vaultctl-" prefix.
    EXPECT_NE(r.err.find(" wrote snapshot to " + dir.File("tmp") + "/vantorio-vaultctl-"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" uploaded vantorio-backup-"), std::string::npos);
    EXPECT_TRUE(r.err.ends_with(" backup complete\n")) << r.err;
  }
  // Without the private bucket the config check fails and the run exits 1.
  env.erase("S3_PRIVATE_BUCKET");
  Child c(dir, VAULTCTL, {}, env);
  Outcome r = c.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      " config: missing required config: [S3_PRIVATE_BUCKET] (see vantorio.env.example)\n"))
      << r.err;
  // tmp is empty after both runs. The successful run removed its snapshot, and the failing run
  // wrote none.
  EXPECT_TRUE(fs::is_empty(dir.File("tmp")));
}

// The check runs write, read and delete on each bucket, plus an anonymous read through the public
// URL. Each line starts "ok" or "FAIL".
TEST(ProgramsTest, VantorioctlCheckReportsEveryStep) {
  vt::testutil::S3Server s3;
  vt::testutil::TempDir dir;
  auto cfg = s3.StoreConfig();
  std::map<std::string, std::string> env = {
      {"SESSION_SECRET", std::string(32, 's')},    {"S3_ENDPOINT", cfg.Endpoint},
      {"S3_PUBLIC_KEY_ID", cfg.PublicKeyID},       {"S3_PUBLIC_SECRET", cfg.PublicAppKey},
      {"S3_PUBLIC_BUCKET", cfg.PublicBucket},      {"S3_PRIVATE_KEY_ID", cfg.PrivateKeyID},
      {"S3_PRIVATE_SECRET", cfg.PrivateAppKey},    {"S3_PRIVATE_BUCKET", cfg.PrivateBucket},
      {"PUBLIC_IMAGE_BASE_URL", cfg.PublicBaseURL}};
  {
    Child c(dir, VANTORIOCTL, {"check"}, env);
    Outcome r = c.Wait();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "ok    public bucket \"vt-public\": write\n"
              "ok    public bucket \"vt-public\": read\n"
              "ok    public URL " +
                  cfg.PublicBaseURL +
                  "/…: anonymous read\n"
                  "ok    public bucket \"vt-public\": delete\n"
                  "ok    private bucket \"vt-private\": write\n"
                  "ok    private bucket \"vt-private\": read\n"
                  "ok    private bucket \"vt-private\": delete\n");
  }
  // A wrong private key id makes the first private step fail with the store's 403. The read step
  // is then not reported. The extra argument leaves the outcome at status 1.
  env["S3_PRIVATE_KEY_ID"] = "WRONG";
  Child c(dir, VANTORIOCTL, {"check", "ignored"}, env);
  Outcome r = c.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FAIL  private bucket \"vt-private\": write: HTTP 403 InvalidAccessKeyId"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("private bucket \"vt-private\": read"), std::string::npos);
}

}  // namespace
