// Helpers for tests that run the built programs as processes. Test use only.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testutil.h"

namespace vt::testutil {

inline std::string ReadFile(const std::filesystem::path& p) {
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
// output in files there and standard input from stdin_text (or /dev/null).
class Child {
 public:
  Child(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, const std::string* stdin_text = nullptr)
      : out_(dir.path() / "stdout"), err_(dir.path() / "stderr") {
    std::string in_path = "/dev/null";
    if (stdin_text != nullptr) {
      in_path = (dir.path() / "stdin").string();
      std::ofstream(in_path, std::ios::binary) << *stdin_text;
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open(in_path.c_str(), O_RDONLY);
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
  ~Child() {
    if (!waited_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
  }

  // Waits (bounded) until standard error contains text.
  bool WaitForErr(const std::string& text) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 400; ++i) {
      if (ReadFile(err_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  void Signal(int sig) { kill(pid_, sig); }

  Outcome Wait() {
    using namespace std::chrono_literals;
    Outcome r;
    int status = 0;
    // Bounded: a hung program is killed rather than hanging the suite.
    for (int i = 0; i < 2400; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (i == 2399) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      std::this_thread::sleep_for(25ms);
    }
    waited_ = true;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out_);
    r.err = ReadFile(err_);
    return r;
  }

 private:
  pid_t pid_;
  bool waited_ = false;
  std::filesystem::path out_, err_;
};

// A loopback port that was free a moment ago.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// A configuration that passes validation; storage points nowhere useful.
inline std::map<std::string, std::string> ValidEnv(const std::string& db_path) {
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

}  // namespace vt::testutil
