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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Outcome {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out, err;
};

// A child process with an empty environment plus env, in dir, with its
// output in files there.
class Child {
 public:
  Child(const vt::testutil::TempDir& dir, const std::string& program,
        const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : out_(dir.path() / "stdout"), err_(dir.path() / "stderr") {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<std::string> envs;
      for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
      std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      for (auto& e : envs) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }

  // Waits (bounded) until standard error contains text.
  bool WaitForErr(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (ReadFile(err_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  void Signal(int sig) { kill(pid_, sig); }

  Outcome Wait() {
    Outcome r;
    int status = 0;
    // Bounded: a hung program is killed rather than hanging the suite.
    for (int i = 0; i < 400; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (i == 399) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      std::this_thread::sleep_for(25ms);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out_);
    r.err = ReadFile(err_);
    return r;
  }

 private:
  pid_t pid_;
  fs::path out_, err_;
};

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) {
  vt::testutil::TempDir dir;
  Child c(dir, program, args, env);
  return c.Wait();
}

std::map<std::string, std::string> ValidEnv(const std::string& db_path) {
  return {
      {"SESSION_SECRET", std::string(32, 's')},
      {"S3_ENDPOINT", "http://127.0.0.1:9"},
      {"S3_PUBLIC_KEY_ID", "k"},
      {"S3_PUBLIC_SECRET", "s"},
      {"S3_PUBLIC_BUCKET", "pub"},
      {"S3_PRIVATE_KEY_ID", "k"},
      {"S3_PRIVATE_SECRET", "s"},
      {"S3_PRIVATE_BUCKET", "priv"},
      {"PUBLIC_IMAGE_BASE_URL", "http://127.0.0.1:9/pub"},
      {"DB_PATH", db_path},
  };
}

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

TEST(ProgramsTest, ServerReportsUnusableDatabase) {
  vt::testutil::TempDir dir;
  std::ofstream(dir.File("junk.db")) << std::string(4096, 'j');
  Child c(dir, VANTORIOD, {}, ValidEnv(dir.File("junk.db")));
  Outcome r = c.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(" db: migrate: run migrations: file is not a database"), std::string::npos)
      << r.err;
}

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
  for (const auto& c : cases) {
    vt::testutil::TempDir dir;
    std::ofstream(dir.File("plain")) << "x";
    if (!c.env_file.empty()) std::ofstream(dir.File("vantorio.env")) << c.env_file;
    auto env = ValidEnv("photos.db");
    for (const auto& [k, v] : c.extra) env[k] = v;
    Child child(dir, VANTORIOD, {}, env);
    Outcome r = child.Wait();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.err.ends_with(c.want)) << c.name << ": " << r.err;
  }
}

TEST(ProgramsTest, ServerMigratesFromEnvFileAndStopsOnSignal) {
  vt::testutil::TempDir dir;
  std::string env_file;
  for (const auto& [k, v] : ValidEnv("./data/photos.db"))
    env_file += "export " + k + "=" + v + "\n";
  std::ofstream(dir.File("vantorio.env")) << env_file;
  Child c(dir, VANTORIOD, {}, {});
  ASSERT_TRUE(c.WaitForErr("running (db: ./data/photos.db)"));
  c.Signal(SIGTERM);
  Outcome r = c.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("db: schema migrated to version 19 (19 applied)"), std::string::npos);
  EXPECT_NE(r.err.find("vantoriod shutting down"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "data/photos.db"));
}

}  // namespace

namespace {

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
  fs::create_directories(dir.File("tmp"));
  {
    Child c(dir, VAULTCTL, {"-keep", "3"}, env);
    Outcome r = c.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" wrote snapshot to " + dir.File("tmp") + "/vantorio-vaultctl-"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" uploaded vantorio-backup-"), std::string::npos);
    EXPECT_TRUE(r.err.ends_with(" backup complete\n")) << r.err;
  }
  env.erase("S3_PRIVATE_BUCKET");
  Child c(dir, VAULTCTL, {}, env);
  Outcome r = c.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      " config: missing required config: [S3_PRIVATE_BUCKET] (see vantorio.env.example)\n"))
      << r.err;
  EXPECT_TRUE(fs::is_empty(dir.File("tmp")));
}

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
