/*
 * Sends HTTP requests through libcurl, one at a time through Do or as a batch through DoAll. DoAll
 * creates one Transfer per request, borrows a pooled easy handle, configures it with Setup and
 * drives all handles on one multi handle. It stops when all are done, the context is cancelled or
 * the stop predicate fires. The callbacks fill each Transfer's Response, and Outcome turns the
 * curl result into a Response or an error. A share handle, with one mutex per data kind, lets all
 * handles of a Client share connections, DNS entries and TLS sessions.
 */
#include "httpclient/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace vt::httpclient {

// Compares names case-insensitively and returns the first match. It returns nullptr when no header
// has that name.
const std::string* Response::Find(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), h.name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return &h.value;
    }
  }
  return nullptr;
}

namespace {

// curl_global_init runs once per process, from the first Client constructed.
std::once_flag g_curl_init;

// One request in flight: its easy handle, its buffers and its outcome.
struct Transfer {
  const Request* req = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  size_t body_offset = 0;
  int64_t file_left = 0;
  Response resp;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool finished = false;
};

size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // The min keeps room from going negative. With a 10-byte limit, 8 bytes held and a 5-byte chunk,
  // room is 2: two bytes are kept, truncated is set and curl sees a short write.
  size_t room =
      t->req->max_response_bytes - std::min(t->req->max_response_bytes, t->resp.body.size());
  if (len > room) {
    t->resp.body.append(data, room);
    t->resp.truncated = true;
    // curl then ends the transfer with CURLE_WRITE_ERROR, which Outcome accepts when truncated is
    // set. A chunk that exactly fills the room is kept whole and not marked truncated.
    return 0;  // stops the transfer; reported as success below
  }
  t->resp.body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Clearing on each status line keeps only the final response's headers.
    t->resp.headers.clear();  // a new response (after 100 Continue or similar)
    return len;
  }
  size_t colon = line.find(':');
  // Lines without a colon, including the blank line that ends the headers, are skipped. Names are
  // stored lower-cased and values trimmed of spaces and tabs.
  if (colon == std::string_view::npos) return len;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->resp.headers.push_back({std::move(name), std::string(value)});
  return len;
}

size_t OnRead(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t want = size * n;
  if (t->req->body_file != nullptr) {
    // File bodies are capped at file_left, which starts at body_size, so no more than the declared
    // size is sent. Returning 0 ends the upload, and a read error aborts the transfer.
    want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), t->file_left));
    if (want == 0) return 0;
    size_t got = std::fread(buffer, 1, want, t->req->body_file);
    if (got == 0 && std::ferror(t->req->body_file)) return CURL_READFUNC_ABORT;
    t->file_left -= static_cast<int64_t>(got);
    return got;
  }
  // In-memory bodies are copied out from body_offset onward, in chunks as large as curl asks for.
  size_t left = t->req->body.size() - t->body_offset;
  size_t len = std::min(want, left);
  std::memcpy(buffer, t->req->body.data() + t->body_offset, len);
  t->body_offset += len;
  return len;
}

std::string Where(const Request& r) {
  // Error messages name the method and the label, or the URL when no label is set.
  return fmt::format("{} {}", r.method, r.label.empty() ? r.url : r.label);
}

}  // namespace

struct Client::Impl {
  Options options;
  CURLSH* share = nullptr;
  // One mutex per curl_lock_data value, indexed by that value in Lock and Unlock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mu;
  std::vector<CURL*> idle;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }

  // Reuses the most recently returned handle when one is idle, otherwise creates one. It can
  // return nullptr, which DoAll reports as an error.
  CURL* TakeEasy() {
    {
      std::lock_guard lock(idle_mu);
      if (!idle.empty()) {
        CURL* e = idle.back();
        idle.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }

  void GiveBack(CURL* e) {
    std::lock_guard lock(idle_mu);
    idle.push_back(e);
  }

  Result<> Setup(Transfer& t) {
    const Request& r = *t.req;
    CURL* e = t.easy;
    // Every option is set again below because the reset clears those of the handle's previous
    // request.
    curl_easy_reset(e);  // keeps the handle's live connections
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Send the path exactly as given: object keys may hold "./" or "../",
    // and the request is signed over the path as built.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    // A zero or negative timeout leaves curl without an overall time limit.
    if (options.timeout.count() > 0) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);

    const bool has_body = r.body_file != nullptr || !r.body.empty();
    const curl_off_t size =
        r.body_file != nullptr ? r.body_size : static_cast<curl_off_t>(r.body.size());
    t.file_left = r.body_size;
    // POST reads its body through OnRead with the declared size. Other methods that carry a body,
    // such as PATCH, go through the upload path with the method name put back. GET and HEAD are
    // set up without one.
    if (r.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
    } else if (r.method == "PUT" || has_body) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, size);
      if (r.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    // No "Expect: 100-continue" round trip before bodies.
    t.headers = curl_slist_append(t.headers, "Expect:");
    for (const auto& h : r.headers) {
      // A CR or LF in a header, or a colon in its name, is refused before anything is sent. DoAll
      // still frees the partly built list.
      if (h.name.find_first_of("\r\n:") != std::string::npos ||
          h.value.find_first_of("\r\n") != std::string::npos) {
        return Errorf("{}: invalid header \"{}\"", Where(r), h.name);
      }
      // curl's "Name;" form sends a header with an empty value, while "Name:" with nothing after
      // it would remove the header.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    return {};
  }

  Result<Response> Outcome(Transfer& t, CURLcode rc) {
    // A write stopped by the size limit counts as a response, carrying the status received before
    // the cut.
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.resp.truncated)) {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      t.resp.status = static_cast<int>(status);
      return std::move(t.resp);
    }
    std::string reason = t.errbuf[0] != '\0' ? t.errbuf : curl_easy_strerror(rc);
    std::string msg = fmt::format("{}: {}", Where(*t.req), reason);
    // Timeouts are wrapped in kErrTimeout so callers can tell them from other failures.
    if (rc == CURLE_OPERATION_TIMEDOUT) return Error::WrapWithMessage(kErrTimeout, msg);
    return Error::New(std::move(msg));
  }
};

Client::Client(Options options) : impl_(std::make_unique<Impl>()) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->options = std::move(options);
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  // impl_ lives on the heap, so the pointer given to the lock callbacks stays valid as long as the
  // Client.
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Client::~Client() {
  // Only idle handles are cleaned up here. Handles in use are returned to the pool when DoAll
  // finishes.
  for (CURL* e : impl_->idle) curl_easy_cleanup(e);
  curl_share_cleanup(impl_->share);
}

Result<Response> Client::Do(const Context& ctx, const Request& request) {
  // DoAll returns exactly one result per request, so front() is this request's result.
  auto out = DoAll(ctx, std::span<const Request>(&request, 1));
  return std::move(out.front());
}

std::vector<Result<Response>> Client::DoAll(const Context& ctx, std::span<const Request> requests,
                                            const StopWhen& stop) {
  std::vector<Result<Response>> results;
  // results[i] always belongs to requests[i]. Each slot starts as an empty Response and is
  // overwritten with the real outcome.
  results.reserve(requests.size());
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (const auto& r : requests) {
    auto t = std::make_unique<Transfer>();
    t->req = &r;
    transfers.push_back(std::move(t));
    results.emplace_back(Response{});
  }

  // Lets a cancellation wake the poll below at once.
  struct Waker {
    std::mutex mu;
    CURLM* multi = nullptr;
  };
  // Shared with the cancel callback. multi is cleared under mu before curl_multi_cleanup, so a
  // late cancellation cannot wake a freed handle.
  auto waker = std::make_shared<Waker>();
  CURLM* multi = curl_multi_init();
  waker->multi = multi;
  auto registration = ctx.OnCancel([waker] {
    std::lock_guard lock(waker->mu);
    if (waker->multi != nullptr) curl_multi_wakeup(waker->multi);
  });

  // Counts only handles added to the multi handle. Requests that failed to start are finished
  // already and never counted.
  size_t active = 0;
  for (size_t i = 0; i < transfers.size(); ++i) {
    Transfer& t = *transfers[i];
    t.easy = impl_->TakeEasy();
    if (t.easy == nullptr) {
      results[i] = Errorf("{}: cannot create transfer", Where(*t.req));
      t.finished = true;
      continue;
    }
    if (auto r = impl_->Setup(t); !r) {
      results[i] = r.error();
      t.finished = true;
      continue;
    }
    curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
    curl_multi_add_handle(multi, t.easy);
    ++active;
  }

  // Removes every unfinished handle and gives its slot the cause, wrapped with that request's
  // method and label.
  auto abandon_rest = [&](const Error& why) {
    for (size_t i = 0; i < transfers.size(); ++i) {
      Transfer& t = *transfers[i];
      if (t.finished) continue;
      curl_multi_remove_handle(multi, t.easy);
      t.finished = true;
      --active;
      results[i] = Wrapf(why, "{}", Where(*t.req));
    }
  };

  while (active > 0) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      // CURLOPT_PRIVATE returns the Transfer, and its index comes from a pointer search over
      // transfers.
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      CURLcode rc = msg->data.result;
      curl_multi_remove_handle(multi, t->easy);
      size_t index = static_cast<size_t>(
          std::find_if(transfers.begin(), transfers.end(), [&](auto& p) { return p.get() == t; }) -
          transfers.begin());
      results[index] = impl_->Outcome(*t, rc);
      t->finished = true;
      --active;
      // The predicate sees each result as it completes. Once it returns true, every request still
      // running is ended with kErrCanceled.
      if (stop && stop(results[index])) abandon_rest(kErrCanceled);
    }
    // Leaving as soon as nothing is active keeps completed results even if the context was
    // cancelled meanwhile.
    if (active == 0) break;
    if (auto err = ctx.Err()) {
      abandon_rest(*err);
      break;
    }
    int wait_ms = 1000;
    if (auto deadline = ctx.Deadline()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
      // Waits at most one second, or until the deadline plus 1 ms. With 250 ms left it waits 251
      // ms, and a passed deadline gives 0. A cancellation wakes the poll early through the Waker.
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 1000));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }

  {
    std::lock_guard lock(waker->mu);
    waker->multi = nullptr;
  }
  curl_multi_cleanup(multi);
  // Header lists are freed and every easy handle goes back to the idle pool, including those whose
  // Setup failed.
  for (auto& t : transfers) {
    if (t->headers != nullptr) curl_slist_free_all(t->headers);
    if (t->easy != nullptr) impl_->GiveBack(t->easy);
  }
  return results;
}

}  // namespace vt::httpclient
