// The HTTP/1.1 server: asynchronous accept and I/O on a few threads, every
// complete request handed to a bounded worker pool where the handler runs as
// plain blocking code. Idle keep-alive connections therefore cost no thread.
//
// Thread safety: Listen, Run and Shutdown are called from the owning
// thread; the handler is called concurrently from worker threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "http/message.h"

namespace vt::http {

struct ServerOptions {
  int64_t body_limit = 4 << 20;
  size_t header_limit = 4096;
  std::chrono::seconds read_timeout{600};
  std::chrono::seconds write_timeout{600};
  std::chrono::seconds idle_timeout{120};
  int io_threads = 1;
  int workers = 32;
};

class Server {
 public:
  using Handler = std::function<Response(Request&)>;

  Server(ServerOptions options, Handler handler);
  ~Server();

  // Binds addr ("host:port", ":port" for every address over IPv4 and IPv6,
  // "[v6]:port"). Port 0 picks a free port (see port()).
  Result<> Listen(const std::string& addr);
  int port() const;

  // Serves until Shutdown; returns then.
  void Run();

  // Stops accepting and waits up to grace for requests in progress; then
  // cancels the ones left (their Request::ctx) and closes every connection.
  // Returns false when the grace period ran out. Callable from any thread.
  bool Shutdown(std::chrono::milliseconds grace);

  struct Impl;  // shared with the connections

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vt::http
