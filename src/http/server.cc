// <utility> first: g++ 12 needs it before the Asio headers.
#include "http/server.h"

#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.h"

namespace vt::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// An IPv4 client reaching the dual-stack IPv6 socket from ":port" shows up as a v4-mapped IPv6
// address. It is unwrapped so the peer text is the plain IPv4 form.
std::string PeerText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  }
  return addr.to_string();
}

}  // namespace

// Held by the Server and by every Session through shared_ptr, so it stays alive while any
// connection still exists.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  ServerOptions options;
  Handler handler;
  asio::io_context io;
  // Handlers run here, not on the io threads, so a blocking handler does not stall socket I/O for
  // other connections.
  asio::thread_pool workers;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  // Set by Shutdown and ~Server. It is read by the accept loop, and by OnWritten to end
  // keep-alive.
  std::atomic<bool> stopping{false};

  // Requests between "read complete" and "answer written".
  std::mutex mu;
  std::condition_variable idle_cv;
  // Guarded by mu. It counts sessions that are between the first Count and OnWritten, and Shutdown
  // waits on idle_cv until it reaches zero.
  int in_flight = 0;
  // Keyed by the raw Session pointer and holding only a weak reference, so this map never keeps a
  // connection open. Each Session erases itself in its destructor.
  std::map<void*, std::weak_ptr<void>> sessions;  // open connections, for shutdown
  // Every request's ctx is this one context, and Shutdown cancels it once the grace period is
  // over.
  Context requests_ctx = Context::WithCancel(Context::Background());

  Impl(ServerOptions o, Handler h)
      : options(o), handler(std::move(h)), workers(static_cast<size_t>(o.workers)) {}

  void Accept(tcp::acceptor& acceptor);
  void Begin() {
    std::lock_guard lock(mu);
    ++in_flight;
  }
  void End() {
    std::lock_guard lock(mu);
    if (--in_flight == 0) idle_cv.notify_all();
  }
};

namespace {

// One per accepted connection, kept alive only by the shared_ptr that each pending async operation
// captures. The cycle is ReadHeader, OnHeader, an optional 100 Continue, ReadBody, OnBody,
// Dispatch to a worker, Write back on the connection's executor, then OnWritten. After that it
// either reads the next request or lingers and closes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Server::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    // remote_endpoint fails if the peer has already gone, so the error form is used and the peer
    // text stays empty instead of an exception.
    peer_ = ec ? "" : PeerText(ep);
  }
  ~Session() {
    // counted_ still set means Begin ran without the End that OnWritten would have made.
    if (counted_) server_->End();  // a request cut off mid-way
    std::lock_guard lock(server_->mu);
    server_->sessions.erase(this);
  }

  void Start() { ReadHeader(); }
  void Close() {
    // Posted to the connection's executor, so the close never runs at the same time as one of this
    // session's completion handlers.
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.close();
    });
  }

 private:
  void ReadHeader() {
    // A parser handles one message, so each request gets a fresh one, and its limits are set
    // before any byte is read.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->options.header_limit));
    parser_->body_limit(static_cast<std::uint64_t>(server_->options.body_limit));
    // The idle timeout covers the wait between requests on a kept-alive connection. OnHeader then
    // switches to read_timeout for the body.
    stream_.expires_after(server_->options.idle_timeout);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return ReadFailed(ec);
    // From here the request is in progress: a graceful stop waits for it.
    Count();
    stream_.expires_after(server_->options.read_timeout);
    // A client that asks first ("Expect: 100-continue", as curl does for
    // large uploads) would otherwise wait a second before sending the body.
    // A body over the limit has already failed on its Content-Length.
    if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue") &&
        !parser_->is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
  }

  void ReadFailed(beast::error_code ec) {
    // Limit and syntax errors become a status paired with an empty string and go to Dispatch. The
    // application handler then forms the answer instead of the connection closing silently.
    if (ec == bhttp::error::body_limit) return Dispatch(std::make_pair(413, std::string()));
    if (ec == bhttp::error::header_limit) return Dispatch(std::make_pair(431, std::string()));
    // A time-out answers 408 only when part of a request had arrived. A connection that just sat
    // idle is closed without an answer.
    if (ec == beast::error::timeout && parser_ && parser_->got_some()) {
      return Dispatch(std::make_pair(408, std::string()));
    }
    if (ec == bhttp::error::bad_method || ec == bhttp::error::bad_target ||
        ec == bhttp::error::bad_version || ec == bhttp::error::bad_field ||
        ec == bhttp::error::bad_value || ec == bhttp::error::bad_line_ending) {
      return Dispatch(std::make_pair(400, std::string()));
    }
    Close();  // end of stream, idle time-out, reset: nothing to answer
  }

  void OnBody(beast::error_code ec) {
    if (ec) return ReadFailed(ec);
    Dispatch(std::nullopt);
  }

  // Hands the request to a worker; the answer comes back to this
  // connection's executor.
  void Dispatch(std::optional<std::pair<int, std::string>> read_error) {
    // Shared because the worker lambda must own the request after this method returns.
    auto req = std::make_shared<Request>();
    req->received = std::chrono::steady_clock::now();
    req->peer = peer_;
    req->read_error = read_error;
    // Cleared so an error answer closes the connection. Only a fully read request restores
    // keep-alive from its own headers.
    keep_alive_ = false;
    if (parser_) {
      auto& msg = parser_->get();
      req->method = std::string(msg.method_string());
      req->target = std::string(msg.target());
      for (const auto& f : msg) {
        std::string name(f.name_string());
        auto [it, inserted] = req->headers.emplace(name, std::string(f.value()));
        // Repeated fields are joined into one value, so "Accept: a" and "Accept: b" become "a, b".
        if (!inserted) it->second += ", " + std::string(f.value());
      }
      if (!read_error) {
        req->body = std::move(msg.body());
        keep_alive_ = msg.keep_alive();
      }
      // Kept for Write and Fill, which run after the parser is replaced or gone.
      head_ = msg.method() == bhttp::verb::head;
      version_ = msg.version();
    }
    ParseTarget(*req);
    // One shared context for every request: a graceful stop that runs out
    // of time cancels them all at once (a context per request would make
    // every request register with a shared lock).
    req->ctx = server_->requests_ctx;
    // For a header-read error this is the first count. After OnHeader, counted_ makes this call do
    // nothing.
    Count();
    // The handler runs on a worker thread, and its Response is posted back to the connection's
    // executor, so stream_ is only touched there.
    asio::post(server_->workers, [self = shared_from_this(), req] {
      Response resp;
      try {
        resp = self->server_->handler(*req);
      } catch (const std::exception& e) {
        // The application recovers faults itself; this is the last line.
        log::Info("http: unhandled exception: {}", e.what());
        resp = Response{.status = 500, .body = R"({"error":"internal server error"})"};
      }
      asio::post(self->stream_.get_executor(),
                 [self, resp = std::make_shared<Response>(std::move(resp))]() mutable {
                   self->Write(std::move(resp));
                 });
    });
  }

  template <class Body>
  void Fill(bhttp::response<Body>& res, const Response& r) {
    res.result(static_cast<unsigned>(r.status));
    // An HTTP/1.0 client is answered as 1.0 and every other version as 1.1.
    res.version(version_ == 10 ? 10 : 11);
    for (const auto& [k, v] : r.headers) res.insert(k, v);
    res.keep_alive(keep_alive_);
  }

  void Write(std::shared_ptr<Response> r) {
    stream_.expires_after(server_->options.write_timeout);
    // Each completion handler captures the response's shared_ptr, so the message stays alive until
    // async_write finishes.
    auto done = [self = shared_from_this()](auto res) {
      return [self, res](beast::error_code ec, size_t) { self->OnWritten(ec); };
    };
    if (r->file_fd >= 0 && !head_) {
      auto res = std::make_shared<bhttp::response<bhttp::file_body>>();
      Fill(*res, *r);
      beast::file f;
      beast::error_code ec;
      // beast::file takes over the descriptor and closes it when the body is destroyed.
      f.native_handle(r->file_fd);
      res->body().reset(std::move(f), ec);
      res->prepare_payload();
      bhttp::async_write(stream_, *res, done(res));
      return;
    }
    // On the other two paths the file is not sent, so its descriptor is closed here.
    if (r->file_fd >= 0) ::close(r->file_fd);
    if (head_) {
      auto res = std::make_shared<bhttp::response<bhttp::empty_body>>();
      Fill(*res, *r);
      // A HEAD answer announces the length a GET would send but carries no body. For a file that
      // length is file_size, since the descriptor value is still non-negative after the close.
      res->content_length(r->file_fd >= 0 ? static_cast<uint64_t>(r->file_size) : r->body.size());
      bhttp::async_write(stream_, *res, done(res));
      return;
    }
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
    Fill(*res, *r);
    res->body() = std::move(r->body);
    res->prepare_payload();
    bhttp::async_write(stream_, *res, done(res));
  }

  // Called from both OnHeader and Dispatch, and counted_ keeps it to one Begin per request.
  void Count() {
    if (counted_) return;
    counted_ = true;
    server_->Begin();
  }

  void OnWritten(beast::error_code ec) {
    // Cleared before End, so the destructor does not call End a second time.
    counted_ = false;
    server_->End();
    // Errors, connections without keep-alive, and a stopping server all end here. Otherwise the
    // same connection waits for its next request.
    if (ec || !keep_alive_ || server_->stopping) return Linger();
    ReadHeader();
  }

  // Before closing, read and drop what the client is still sending for a
  // moment (say, the rest of a body we refused), so that it sees our answer
  // instead of a connection reset.
  void Linger() {
    beast::error_code ec;
    // Sends FIN so the client sees the complete answer, while the read side stays open for
    // draining.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Draining stops after two seconds even if the client keeps sending.
    stream_.expires_after(std::chrono::seconds(2));
    auto buf = std::make_shared<std::array<char, 16384>>();
    Drain(buf);
  }
  // Reads and discards until an error occurs, such as end of stream, the time-out or a close, and
  // then closes. The shared buffer stays alive across each pending read.
  void Drain(std::shared_ptr<std::array<char, 16384>> buf) {
    stream_.async_read_some(asio::buffer(*buf),
                            [self = shared_from_this(), buf](beast::error_code ec, size_t) {
                              if (ec) {
                                self->stream_.close();
                                return;
                              }
                              self->Drain(buf);
                            });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<Server::Impl> server_;
  std::string peer_;
  bool keep_alive_ = false;
  bool head_ = false;
  bool counted_ = false;
  unsigned version_ = 11;
};

}  // namespace

void Server::Impl::Accept(tcp::acceptor& acceptor) {
  // Each socket gets its own strand, so a connection's handlers never run concurrently across io
  // threads. The acceptor reference stays valid because Impl owns it and self keeps Impl alive.
  acceptor.async_accept(asio::make_strand(io), [self = shared_from_this(), &acceptor](
                                                   beast::error_code ec, tcp::socket socket) {
    if (self->stopping) return;
    if (!ec) {
      auto session = std::make_shared<Session>(std::move(socket), self);
      {
        std::lock_guard lock(self->mu);
        // Registered before Start, so Shutdown can already find a connection whose first read is
        // pending.
        self->sessions.emplace(session.get(), session);
      }
      session->Start();
    }
    // Re-armed after a failed accept too, so one error does not end accepting. Only stopping does.
    self->Accept(acceptor);
  });
}

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_shared<Impl>(options, std::move(handler))) {}

Server::~Server() {
  // Unlike Shutdown, this stops the io loop without waiting for requests in progress. It then
  // joins the workers so no handler outlives the Server.
  impl_->stopping = true;
  impl_->io.stop();
  impl_->workers.join();
}

Result<> Server::Listen(const std::string& addr) {
  // rfind splits at the last colon, so "[::1]:8080" gives host "[::1]" and port "8080" before the
  // brackets are removed.
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return Errorf("listen {}: missing port", addr);
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  try {
    std::vector<tcp::endpoint> endpoints;
    if (host.empty()) {
      // An empty host binds one IPv6 wildcard socket, made dual-stack below. A non-numeric port
      // makes std::stoi throw, which the catch turns into an error.
      endpoints.emplace_back(tcp::v6(), static_cast<unsigned short>(std::stoi(port)));
    } else {
      tcp::resolver resolver(impl_->io);
      for (const auto& e : resolver.resolve(host, port, tcp::resolver::passive)) {
        endpoints.push_back(e.endpoint());
      }
    }
    for (const auto& ep : endpoints) {
      auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
      acceptor->open(ep.protocol());
      acceptor->set_option(asio::socket_base::reuse_address(true));
      // ":port" serves IPv4 too, through the same IPv6 socket.
      if (host.empty()) acceptor->set_option(asio::ip::v6_only(false));
      acceptor->bind(ep);
      acceptor->listen(asio::socket_base::max_listen_connections);
      impl_->acceptors.push_back(std::move(acceptor));
      // A named host binds only the first resolved endpoint. The empty-host case has one endpoint
      // anyway.
      if (!host.empty()) break;  // the first address the name resolves to
    }
  } catch (const std::exception& e) {
    return Errorf("listen tcp {}: {}", addr, e.what());
  }
  return {};
}

int Server::port() const {
  // With port 0 the kernel's choice is read back from the bound socket, so the answer is only
  // meaningful after Listen.
  return impl_->acceptors.empty() ? 0 : impl_->acceptors.front()->local_endpoint().port();
}

void Server::Run() {
  for (auto& a : impl_->acceptors) impl_->Accept(*a);
  // Keeps io.run from returning when no work is queued, so Run returns only after io.stop.
  auto guard = asio::make_work_guard(impl_->io);
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is one of the io threads, so io_threads of 1 starts
  // none.
  for (int i = 1; i < impl_->options.io_threads; ++i) {
    threads.emplace_back([this] { impl_->io.run(); });
  }
  impl_->io.run();
  for (auto& t : threads) t.join();
}

bool Server::Shutdown(std::chrono::milliseconds grace) {
  // The copy keeps Impl alive for this call and for the posted lambda.
  auto impl = impl_;
  impl->stopping = true;
  // The acceptors are closed on the io threads that use them. This ends their pending accepts,
  // whose handlers see stopping and do not re-arm.
  asio::post(impl->io, [impl] {
    for (auto& a : impl->acceptors) {
      beast::error_code ec;
      a->close(ec);
    }
  });
  bool drained;
  {
    std::unique_lock lock(impl->mu);
    // Returns false if the grace period ends with in_flight still above zero.
    drained = impl->idle_cv.wait_for(lock, grace, [&] { return impl->in_flight == 0; });
  }
  // Cancelled whether or not the requests drained, so any handler still running sees its ctx
  // cancelled.
  impl->requests_ctx.Cancel();
  std::vector<std::shared_ptr<void>> open;
  {
    std::lock_guard lock(impl->mu);
    for (auto& [raw, weak] : impl->sessions) {
      // lock fails for a session already being destroyed, which is skipped.
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
  }
  // Outside the lock: dropping the last reference runs ~Session, which locks.
  for (auto& s : open) std::static_pointer_cast<Session>(s)->Close();
  open.clear();
  // Makes Run's io.run calls return, so Run joins its threads and returns.
  impl->io.stop();
  return drained;
}

}  // namespace vt::http
