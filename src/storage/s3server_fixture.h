// Starts the local S3-compatible test server (testenv/s3server.js under
// Node) on a free loopback port with a public and a private bucket, and
// stops it on destruction. Test use only; header-only.
//
// The server accepts the access key "S3RVER" (any other key is refused as
// unknown) and does not check signatures; sigv4_test checks the signer
// against an independent implementation instead.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/testutil.h"
#include "storage/store.h"

namespace vt::testutil {

class S3Server {
 public:
  static constexpr const char* kKey = "S3RVER";
  static constexpr const char* kPublicBucket = "vt-public";
  static constexpr const char* kPrivateBucket = "vt-private";

  S3Server() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("NODE_OPTIONS", "--openssl-legacy-provider", 1);
      std::string script = std::string(VT_SOURCE_DIR) + "/testenv/s3server.js";
      std::string data = dir_.File("data");
      ::execlp("node", "node", script.c_str(), "--dir", data.c_str(), "--port", "0", "--bucket",
               kPublicBucket, "--bucket", kPrivateBucket, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (!line.starts_with("ready ")) {
      Stop();
      throw std::runtime_error("s3 test server did not start: " + line);
    }
    port_ = std::stoi(line.substr(6));
  }
  ~S3Server() { Stop(); }

  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The objects stored in a bucket, counted on disk (the server keeps one
  // "._S3rver_object" file per object).
  size_t CountObjects(const std::string& bucket) const {
    size_t n = 0;
    std::error_code ec;
    std::filesystem::path root = std::filesystem::path(dir_.File("data")) / bucket;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().string().ends_with("._S3rver_object")) ++n;
    }
    return n;
  }

  // Anonymous reads of the public bucket, as a browser would make them.
  std::string PublicBaseURL() const { return Endpoint() + "/" + kPublicBucket; }

  storage::Config StoreConfig() const {
    return storage::Config{Endpoint(),      "",   kKey, kKey,
                           kPublicBucket,   kKey, kKey, kPrivateBucket,
                           PublicBaseURL(), "",   ""};
  }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vt::testutil
