// A small HTTP/1.1 server on 127.0.0.1 for tests: each request is answered
// by a handler function; requests and connections are recorded. Header-only,
// test use only. Bodies are read by Content-Length.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::testutil {

// One request as Serve parses it. target is the raw path from the request line, and headers keep
// one value per lower-cased name, so a repeated name keeps its last value.
struct TestRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The handler's answer. delay sleeps before the reply is sent; hang parks the connection's thread
// until the server is destroyed and then closes the connection without replying.
struct TestResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering
  bool hang = false;                   // never answer (until the server stops)
};

class TestServer {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;

  // Binds a zeroed address on loopback, so the system picks the port, and reads it back with
  // getsockname. The accept thread starts last, after port_ is set.
  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  // Shutdown order: set stopping_, then shut down and close the listening socket so accept
  // returns, then join the acceptor, then shut down every open connection so blocked recv calls
  // return. The connection threads are joined outside the lock because each one's Close takes mu_.
  ~TestServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
  }

  int port() const { return port_; }
  std::string URL(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // This is an atomic counter, so it is read without the lock.
  int connections() const { return connections_; }
  // Returns a copy taken under the lock, so callers can read it while connection threads keep
  // appending.
  std::vector<TestRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Accept() {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      // A failed accept, including one caused by the listening socket being closed, loops back to
      // recheck stopping_.
      if (c < 0) continue;
      // A connection accepted during shutdown is closed without being served.
      if (stopping_) {
        ::close(c);
        break;
      }
      ++connections_;
      std::lock_guard lock(mu_);
      open_.push_back(c);
      // Each connection gets its own thread, kept in conns_ so the destructor can join it.
      conns_.emplace_back([this, c] { Serve(c); });
    }
  }

  // Serves requests one after another on a single connection: read up to the blank line, parse the
  // request line and headers, read Content-Length body bytes, record the request, call the
  // handler, write the reply. Bytes read past one request stay in buf for the next.
  void Serve(int c) {
    std::string buf;
    char chunk[65536];
    while (!stopping_) {
      size_t head_end;
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        // The peer closed or the socket was shut down, so the connection ends and its thread
        // returns.
        if (n <= 0) return Close(c);
        buf.append(chunk, static_cast<size_t>(n));
      }
      TestRequest req;
      std::string head = buf.substr(0, head_end);
      buf.erase(0, head_end + 4);
      size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      // The method is everything before the first space, and the target lies between the first and
      // last spaces. For example, "GET /b/k HTTP/1.1" gives "GET" and "/b/k".
      size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
      req.method = first.substr(0, sp1);
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      // Header lines start after the request line's CRLF; if there is no CRLF, there are no
      // headers.
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Spaces after the colon are skipped, while trailing spaces stay in the value.
        size_t v = line.find_first_not_of(' ', colon + 1);
        req.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      // The body is framed only by Content-Length; without that header, the body is empty.
      size_t length =
          req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
      while (buf.size() < length) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return Close(c);
        buf.append(chunk, static_cast<size_t>(n));
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      {
        std::lock_guard lock(mu_);
        // The request is recorded before the handler runs, so a hung request still shows up in
        // requests().
        requests_.push_back(req);
      }
      TestResponse resp = handler_(req);
      if (resp.hang) {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Close(c);
      }
      if (resp.delay.count() > 0) std::this_thread::sleep_for(resp.delay);
      // The reason phrase is always "X", so only the status code carries meaning.
      std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " X\r\n";
      for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
      // A reply to HEAD carries neither Content-Length nor body.
      if (req.method != "HEAD")
        out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
      out += "\r\n";
      if (req.method != "HEAD") out += resp.body;
      size_t sent = 0;
      while (sent < out.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return Close(c);
        sent += static_cast<size_t>(n);
      }
    }
    Close(c);
  }

  // Closing and removing the descriptor under mu_ keeps the destructor from shutting down a
  // descriptor number that was already closed and possibly reused.
  void Close(int c) {
    std::lock_guard lock(mu_);
    ::close(c);
    std::erase(open_, c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  // Checked by the acceptor and by every connection thread.
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  // Descriptors of live connections, which the destructor shuts down.
  std::vector<int> open_;
  std::vector<std::thread> conns_;
  std::vector<TestRequest> requests_;
  std::thread acceptor_;
};

}  // namespace vt::testutil
