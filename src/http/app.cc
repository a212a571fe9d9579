/*
 * Wires the site's HTTP layer. App's constructor registers the service sentinels with the error
 * mapping and builds the route table from whichever dependencies are present. Handle is the entry
 * point for each request: it runs Chain inside an exception catcher, Chain applies CORS, origin
 * checks and activity tracking, and Route resolves the matched handler and its optional guard.
 * Handlers parse input, call the services held in deps_, and write JSON either through nlohmann or
 * by appending text directly. The two rate limiters and the popular-photos cache are owned by App
 * and shared by all requests; sitemaps, robots.txt and image redirects come from the same table.
 */
#include "http/app.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/fsutil.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "http/api.h"
#include "http/json_writer.h"
#include "http/multipart.h"
#include "http/photo_dto.h"
#include "media/media.h"
#include "photos/edit.h"
#include "photos/equipment.h"
#include "photos/list.h"

namespace vt::http {
namespace {

// "Thu, 01 Jan 1970 00:00:00 GMT"
std::string HTTPDate(int64_t unix_seconds) {
  // gmtime_r is the reentrant form, so concurrent requests do not share gmtime's static buffer;
  // e.g. 0 formats as "Thu, 01 Jan 1970 00:00:00 GMT".
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  // With a four-digit year the text is 29 characters, well inside the 64-byte buffer.
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string SessionCookie(const std::string& value, int64_t expires) {
  // Every session cookie is path-wide, HttpOnly, Secure and SameSite=Lax. Only the value and the
  // expiry in Unix seconds vary.
  return fmt::format("{}={}; Path=/; Expires={}; HttpOnly; Secure; SameSite=Lax",
                     auth::kSessionCookie, value, HTTPDate(expires));
}

// An empty value that expires at the epoch is already past its date, so the browser drops the
// cookie at once.
void ClearSessionCookie(Response& r) { r.Add("Set-Cookie", SessionCookie("", 0)); }

// One line per request on standard output.
void LogRequest(const Request& req, const Response& resp) {
  // req.received is subtracted from a steady-clock reading, so the latency is unaffected by
  // wall-clock changes.
  auto latency = std::chrono::steady_clock::now() - req.received;
  // The local time of day, worked out once a second per thread
  // (localtime_r takes a process-wide lock).
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached_clock;
  std::time_t now = std::time(nullptr);
  // localtime_r runs only when the second changes. Every other request in the same second on this
  // thread reuses the cached "HH:MM:SS".
  if (now != cached_second) {
    std::tm tm{};
    localtime_r(&now, &tm);
    cached_clock = fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_second = now;
  }
  // Status in colour on a terminal: green for success, yellow for client
  // errors, red for server errors.
  static const bool tty = ::isatty(STDOUT_FILENO) == 1;
  std::string status = std::to_string(resp.status);
  if (tty) {
    // ANSI colour codes: 500 and above red (31), 400 to 499 yellow (33), everything else green
    // (32).
    const char* colour = resp.status >= 500 ? "31" : resp.status >= 400 ? "33" : "32";
    // The reset sequence after the number keeps the colour from spilling into the rest of the
    // line.
    status = fmt::format("\x1b[{}m{}\x1b[0m", colour, status);
  }
  // Columns are: clock, status, latency in milliseconds to three decimals, peer address, method
  // padded to seven, and path, then " | error text" when error_text is set. req.peer is the socket
  // address, not the clientIP result.
  std::string line = fmt::format(
      "{} | {:>3} | {:>10} | {:>15} | {:<7} {}{}\n", cached_clock, status,
      fmt::format("{:.3f}ms", std::chrono::duration<double, std::milli>(latency).count()), req.peer,
      req.method, req.path, resp.error_text.empty() ? "" : " | " + resp.error_text);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed per line, so entries appear promptly even when stdout is a fully buffered pipe.
  std::fflush(stdout);
}

void PrintFault(const char* what) {
  void* frames[64];
  // Captures at most 64 frames. backtrace_symbols_fd writes the symbolised frames straight to
  // stderr without building strings in memory.
  int n = backtrace(frames, 64);
  std::string head = fmt::format("panic: {}\n\n", what);
  std::fwrite(head.data(), 1, head.size(), stderr);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

}  // namespace

// Person and album keys must be positive decimal ids. Tag keys must be non-empty and at most 200
// bytes. Every other page type must send an empty key; e.g. ("album","0") and any other type with
// key "x" are both rejected.
bool validEntityKey(std::string_view page_type, std::string_view key) {
  if (page_type == "person" || page_type == "album") {
    int64_t id = 0;
    return ParseInt64(key, id) && id > 0;
  }
  if (page_type == "tag") return !key.empty() && key.size() <= 200;
  return key.empty();
}

std::string normalizeOrigin(std::string_view text) {
  std::string_view t = TrimSpace(text);
  size_t sep = t.find("://");
  if (sep != std::string_view::npos && sep > 0) {
    std::string_view rest = t.substr(sep + 3);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // rfind takes the last '@', so user-info that itself contains '@' is still removed in full.
    if (size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (!host.empty()) return ToLower(std::string(t.substr(0, sep)) + "://" + std::string(host));
  }
  std::string s(text);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return ToLower(s);
}

// The trusted origin is normalised once here, so each request in Chain compares by plain string
// equality.
App::App(Deps deps) : deps_(std::move(deps)), trusted_origin_(normalizeOrigin(deps_.WebOrigin)) {
  // Both limiters key on clientIP, so a configured client-address header decides which requests
  // share a window.
  auto key = [this](const Request& r) { return clientIP(r); };
  views_ = std::make_unique<FixedWindowLimiter>(120, std::chrono::seconds(60), true,
                                                "too many requests", key);
  // Popular rankings are cached for 60 seconds, timed by the injected deps_.Now clock.
  popular_ = std::make_unique<ttlcache::Cache<PopularKey, PopularResult>>(std::chrono::seconds(60),
                                                                          deps_.Now);
  sign_in_ = std::make_unique<FixedWindowLimiter>(
      10, std::chrono::minutes(15), false, "too many failed sign-in attempts; try again later",
      key);

  // Turns a pointer to an App member into a Handler that captures this. Every route therefore
  // refers back to this App, which must outlive the router.
  auto bind = [this](Response (App::*h)(Request&)) {
    return [this, h](Request& r) { return (this->*h)(r); };
  };
  // The admin guard answers 401 before the handler runs when there is no verified session cookie;
  // otherwise it passes the request on to next.
  Guard admin = [this](Request& r, const Handler& next) {
    if (!IsAdmin(r)) return FrameworkError(401, "authentication required");
    return next(r);
  };
  // Sign-in and view recording are throttled by delegating to the limiter, which decides whether
  // next runs.
  Guard sign_in = [this](Request& r, const Handler& next) { return sign_in_->Apply(r, next); };

  Guard views = [this](Request& r, const Handler& next) { return views_->Apply(r, next); };

  // The service sentinels that answer 404 and 400.
  RegisterNotFound(photos::kErrNotFound);
  // Each construction appends these to the shared registry. errorStatus needs them registered
  // before the first request is served.
  RegisterNotFound(people::kErrNotFound);
  RegisterNotFound(albums::kErrNotFound);
  for (const Error* e : {&albums::kErrNoIDs, &albums::kErrTooMany, &albums::kErrInvalidPrivacy,
                         &albums::kErrCoverMissing}) {
    RegisterBadRequest(*e);
  }
  RegisterBadRequest(people::kErrDuplicateName);
  RegisterBadRequest(media::kErrUnsupportedImage);
  RegisterBadRequest(people::kErrPrimaryPhotoMissing);
  for (const Error* e :
       {&photos::kErrInvalidPerson, &photos::kErrInvalidPrivacy, &photos::kErrInvalidLocation,
        &photos::kErrNoIDs, &photos::kErrTooMany, &photos::kErrNoTagChange, &photos::kErrNoPeople,
        &photos::kErrChecksumMismatch}) {
    RegisterBadRequest(*e);
  }

  for (const Error* e : {&settings::kErrInvalidStyle, &settings::kErrInvalidDonationURL,
                         &settings::kErrInvalidAboutPhoto, &settings::kErrInvalidSocialURL,
                         &settings::kErrInvalidUploadPrivacy, &settings::kErrInvalidUpdateMode,
                         &settings::kErrInvalidUpdateTime}) {
    RegisterBadRequest(*e);
  }

  // Site routes outside /api, before the API.
  if (deps_.Photos != nullptr && deps_.Albums != nullptr && deps_.People != nullptr) {
    router_.Add("GET", "/sitemap.xml", bind(&App::sitemapIndex));
    router_.Add("GET", "/sitemap-static.xml", bind(&App::sitemapStatic));
    router_.Add("GET", "/sitemap-albums.xml", bind(&App::sitemapAlbums));
    router_.Add("GET", "/sitemap-tags.xml", bind(&App::sitemapTags));
    router_.Add("GET", "/sitemap-people.xml", bind(&App::sitemapPeople));
    router_.Add("GET", "/sitemap-cameras.xml", bind(&App::sitemapCameras));
    // :page captures text such as "3.xml"; sitemapPhotosPage strips the suffix itself.
    router_.Add("GET", "/sitemap-photos/:page", bind(&App::sitemapPhotosPage));
  }
  // robots.txt is served only when a UI handler is wired.
  if (deps_.UI) router_.Add("GET", "/robots.txt", bind(&App::robots));

  // In table order: fixed segments before ":id".
  router_.Add("POST", "/api/auth/login", bind(&App::login), sign_in);
  router_.Add("POST", "/api/auth/logout", bind(&App::logout));
  router_.Add("GET", "/api/auth/me", bind(&App::me));
  if (deps_.Photos != nullptr && deps_.Views != nullptr) {
    // Registered ahead of the ":id" routes, following the order rule above, so "popular", "map"
    // and "gallery" reach their own handlers.
    router_.Add("GET", "/api/photos/popular", bind(&App::listPopularPhotos));
  }
  if (deps_.Photos != nullptr) {
    router_.Add("GET", "/api/photos/map", bind(&App::listPhotosForMap));
    router_.Add("GET", "/api/photos/gallery", bind(&App::listGalleryPhotos));
    router_.Add("GET", "/api/photos", bind(&App::listPhotos));
    router_.Add("GET", "/api/photos/:id", bind(&App::getPhoto));
    router_.Add("GET", "/api/photos/:id/image/:size", bind(&App::getPhotoImage));
    router_.Add("GET", "/api/photos/:id/download", bind(&App::downloadPhoto));
    // Upload also reads Settings for the default privacy and Albums for album_ids, so it is not
    // routed without them.
    if (deps_.Settings != nullptr && deps_.Albums != nullptr)
      router_.Add("POST", "/api/photos", bind(&App::createPhoto), admin);
    // View recording is open to visitors and guarded only by the view limiter.
    router_.Add("POST", "/api/photos/:id/view", bind(&App::recordPhotoView), views);
    if (deps_.Albums != nullptr)
      router_.Add("PATCH", "/api/photos/:id", bind(&App::updatePhoto), admin);
    router_.Add("POST", "/api/photos/:id/rotate", bind(&App::rotatePhoto), admin);
    router_.Add("DELETE", "/api/photos/:id", bind(&App::deletePhoto), admin);
  }
  // Several album writes run in a DB writer transaction directly in this file, so the album routes
  // also require deps_.DB.
  if (deps_.Albums != nullptr && deps_.Photos != nullptr && deps_.DB != nullptr) {
    router_.Add("GET", "/api/albums", bind(&App::listAlbums));
    router_.Add("GET", "/api/albums/:id", bind(&App::getAlbum));
    router_.Add("POST", "/api/albums", bind(&App::createAlbum), admin);
    router_.Add("PATCH", "/api/albums/:id", bind(&App::updateAlbum), admin);
    router_.Add("DELETE", "/api/albums/:id", bind(&App::deleteAlbum), admin);
    router_.Add("PATCH", "/api/albums/:id/cover-photo", bind(&App::setAlbumCoverPhoto), admin);
    router_.Add("DELETE", "/api/albums/:id/cover-photo", bind(&App::clearAlbumCoverPhoto), admin);
    router_.Add("POST", "/api/albums/:id/photos", bind(&App::addAlbumPhotos), admin);
  }
  if (deps_.Tags != nullptr && deps_.DB != nullptr) {
    router_.Add("GET", "/api/tags", bind(&App::listTags));
    // Deleting a tag takes the name from the query string, not the path.
    router_.Add("DELETE", "/api/tags", bind(&App::deleteTag), admin);
  }
  if (deps_.Views != nullptr)
    router_.Add("POST", "/api/page-views", bind(&App::recordPageView), views);
  if (deps_.Views != nullptr && deps_.People != nullptr && deps_.Albums != nullptr) {
    router_.Add("GET", "/api/traffic", bind(&App::getTrafficOverview), admin);
  }
  if (deps_.Photos != nullptr) {
    router_.Add("GET", "/api/cameras", bind(&App::listCameras));
    router_.Add("GET", "/api/cameras/lenses", bind(&App::listCameraLenses));
    router_.Add("GET", "/api/cameras/combinations", bind(&App::listCameraLensCombos));
  }
  if (deps_.People != nullptr && deps_.Photos != nullptr) {
    router_.Add("GET", "/api/people", bind(&App::listPeople));
    router_.Add("GET", "/api/people/:id", bind(&App::getPerson));
    router_.Add("POST", "/api/people", bind(&App::createPerson), admin);
    router_.Add("PATCH", "/api/people/:id", bind(&App::updatePerson), admin);
    router_.Add("DELETE", "/api/people/:id", bind(&App::deletePerson), admin);
    router_.Add("PATCH", "/api/people/:id/primary-photo", bind(&App::setPersonPrimaryPhoto), admin);
    router_.Add("DELETE", "/api/people/:id/primary-photo", bind(&App::clearPersonPrimaryPhoto),
                admin);
  }
  if (deps_.Settings != nullptr) {
    router_.Add("GET", "/api/settings", bind(&App::getSettings));
    router_.Add("PATCH", "/api/settings", bind(&App::updateSettings), admin);
    router_.Add("PATCH", "/api/settings/about-photo", bind(&App::setAboutPhoto), admin);
    router_.Add("DELETE", "/api/settings/about-photo", bind(&App::clearAboutPhoto), admin);
  }
  // Like the auth routes, backup and health are registered whatever deps_ holds.
  router_.Add("GET", "/api/backup", bind(&App::downloadBackup), admin);
  router_.Add("GET", "/api/health", bind(&App::health));
}

int64_t App::BodyLimit() const {
  // A zero or negative configured limit falls back to 4,194,304 bytes (4 MiB).
  return deps_.BodyLimitBytes > 0 ? deps_.BodyLimitBytes : 4'194'304;
}

std::string App::clientIP(const Request& req) const {
  if (!deps_.ClientIPHeader.empty()) {
    if (const std::string* v = req.Header(deps_.ClientIPHeader); v && !TrimSpace(*v).empty()) {
      std::string_view s = *v;
      if (size_t comma = s.rfind(','); comma != std::string_view::npos) s = s.substr(comma + 1);
      return std::string(TrimSpace(s));
    }
  }
  return req.peer;
}

bool App::IsAdmin(const Request& req) const {
  // An empty cookie is rejected without asking the session store.
  std::string token = req.Cookie(auth::kSessionCookie);
  return !token.empty() && deps_.Auth->VerifySession(req.ctx, token);
}

Response App::Handle(Request& req) {
  // Fault recovery: a fault in any later layer becomes a 500.
  Response resp;
  // Only exceptions are caught. Each one is printed with a backtrace to stderr and answered
  // through writeError. Because a fresh Error matches no registered sentinel, that becomes a
  // logged 500 with "internal server error".
  try {
    resp = Chain(req);
  } catch (const std::exception& e) {
    PrintFault(e.what());
    resp = writeError(req, Error::New(e.what()));
  } catch (...) {
    PrintFault("unknown exception");
    resp = writeError(req, Error::New("unknown exception"));
  }
  // Every answer carries these, errors and preflights included.
  resp.Set("X-Content-Type-Options", "nosniff");
  resp.Set("X-Frame-Options", "DENY");
  resp.Set("Referrer-Policy", "strict-origin-when-cross-origin");
  // Vary: Origin is needed because the CORS headers depend on the request's Origin, so caches must
  // key on it.
  resp.Add("Vary", "Origin");

  // Logging comes after all header changes, so the logged status is the final one.
  LogRequest(req, resp);
  // Alerts use the matched route pattern when one is recorded, e.g. "GET /api/photos/:id 500", so
  // all ids of one route share a subject; otherwise the raw path is used.
  if (resp.status >= 500 && deps_.Alerts != nullptr) {
    std::string where = req.pattern.empty() ? req.path : req.pattern;
    deps_.Alerts->Notify(fmt::format("{} {} {}", req.method, where, resp.status),
                         fmt::format("{} {} responded {}", req.method, where, resp.status));
  }
  return resp;
}

Response App::Chain(Request& req) {
  // CORS for exactly one origin.
  const std::string* origin = req.Header("Origin");
  // Both sides are normalised, so letter case, user-info and any path or trailing slash do not
  // affect the match.
  const bool origin_allowed =
      origin != nullptr && !origin->empty() && normalizeOrigin(*origin) == trusted_origin_;
  auto cors = [&](Response& r) {
    if (!origin_allowed) return;
    r.Set("Access-Control-Allow-Origin", *origin);
    r.Set("Access-Control-Allow-Credentials", "true");
  };
  // A preflight is an OPTIONS request carrying both Origin and Access-Control-Request-Method, and
  // it is answered 204 without routing. A disallowed origin still gets 204 but no CORS headers,
  // which browsers treat as a refusal.
  if (req.method == "OPTIONS" && origin != nullptr && req.Header("Access-Control-Request-Method")) {
    Response r;
    r.status = 204;
    if (origin_allowed) {
      cors(r);
      r.Set("Access-Control-Allow-Methods", "GET,POST,PATCH,DELETE,OPTIONS");
      r.Set("Access-Control-Allow-Headers", "Content-Type");
    }
    return r;
  }

  // Unsafe methods only from the site's own origin (or without Origin).
  const bool safe = req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS";
  // A missing or empty Origin, as sent by non-browser clients, passes. Only a present origin that
  // differs from the trusted one is refused.
  if (!safe && origin != nullptr && !origin->empty() && !origin_allowed) {
    Response r = FrameworkError(403, "request origin not allowed (check WEB_ORIGIN)");
    return r;
  }

  // Activity: owner edits count; reading, view counting and sign-in don't.
  const bool counted = !safe && req.path != "/api/page-views" && req.path != "/api/auth/login" &&
                       !(req.path.starts_with("/api/photos/") && req.path.ends_with("/view"));
  // Begin runs on construction and End in the destructor, which also runs during unwinding when
  // Route throws, so each Begin is paired with one End.
  struct Tracking {
    Activity* a;
    explicit Tracking(Activity* act) : a(act) {
      if (a) a->Begin();
    }
    ~Tracking() {
      if (a) a->End();
    }
  } tracking(counted ? deps_.Activity : nullptr);

  Response r = Route(req);
  // CORS is applied after routing, so handler answers and errors alike carry it.
  // Content-Disposition is exposed so cross-origin scripts can read download filenames.
  if (origin_allowed) {
    cors(r);
    r.Set("Access-Control-Expose-Headers", "Content-Disposition");
  }
  return r;
}

Response App::Route(Request& req) {
  // A request whose body could not be read is answered before routing, using the recorded status
  // and message, or the reason phrase when the message is empty. Connection: close ends the
  // connection after this answer.
  if (req.read_error) {
    int status = req.read_error->first;
    std::string msg =
        req.read_error->second.empty() ? std::string(ReasonPhrase(status)) : req.read_error->second;
    Response r = FrameworkError(status, msg);
    r.Set("Connection", "close");
    return r;
  }
  Router::Match m = router_.Find(req);
  if (m.route == nullptr) {
    // Only an unmatched path falls through to the UI. A method mismatch (405) never does, and it
    // lists the permitted methods in Allow.
    if (m.status == 404 && deps_.UI) return deps_.UI(req);
    Response r = FrameworkError(m.status, std::string(ReasonPhrase(m.status)));
    if (m.status == 405) r.Set("Allow", m.allow);
    return r;
  }
  // The guard receives the handler as next and decides whether it runs.
  if (m.route->guard) return m.route->guard(req, m.route->handler);
  return m.route->handler(req);
}

// ---- handlers ----

Response App::login(Request& req) {
  auto body = bindBody(req);
  if (!body) return body.error();
  const auto& j = *body;
  // Absent or null members read as empty strings; a value of any other non-string type invalidates
  // the whole body.
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (!j.contains(k) || j[k].is_null()) return std::string();
    if (!j[k].is_string()) return std::nullopt;
    return j[k].get<std::string>();
  };
  auto username = text("username"), password = text("password");
  if (!username || !password) return FrameworkError(400, "invalid request body");
  // There are three outcomes: a store error, answered through writeError; false for wrong
  // credentials, answered 401; and true, which continues to the session.
  auto ok = deps_.Auth->VerifyPassword(req.ctx, *username, *password);
  if (!ok) return writeError(req, ok.error());
  if (!*ok) return FrameworkError(401, "invalid username or password");
  auto session = deps_.Auth->IssueSession(req.ctx);
  if (!session) return writeError(req, session.error());
  Response r = JSON(200, {{"ok", true}});
  // IssueSession gives the token and its expiry in Unix seconds, and the expiry becomes the
  // cookie's Expires date.
  r.Add("Set-Cookie", SessionCookie(session->first, session->second));
  return r;
}

Response App::logout(Request& req) {
  // Only a verified session is revoked. The cookie is cleared in every non-error case, so logging
  // out without a session still answers ok.
  if (IsAdmin(req)) {
    if (auto r = deps_.Auth->Logout(req.ctx); !r) return writeError(req, r.error());
  }
  Response r = JSON(200, {{"ok", true}});
  ClearSessionCookie(r);
  return r;
}

Response App::me(Request& req) {
  // Visitors get a plain 200 with authenticated false, not a 401.
  if (!IsAdmin(req)) return JSON(200, {{"authenticated", false}});
  auto name = deps_.Auth->Username(req.ctx);
  if (!name) return writeError(req, name.error());
  return JSON(200, {{"authenticated", true}, {"username", *name}});
}

Response App::health(Request& req) {
  // Without a Ping dependency the check always reports healthy. A failing ping is logged and
  // answers 503 directly rather than going through writeError.
  if (deps_.Ping) {
    if (auto r = deps_.Ping(req.ctx); !r) {
      log::Info("health: {}", r.error());
      return JSON(503, {{"ok", false}});
    }
  }
  return JSON(200, {{"ok", true}});
}

Response App::downloadBackup(Request& req) {
  // The snapshot is written into a fresh temporary directory, under a name derived from the
  // current time.
  auto dir = TempDirectory::Create("vantorio-backup-");
  if (!dir) return writeError(req, dir.error());
  std::string name = backup::SnapshotName(std::chrono::system_clock::now());
  std::string path = dir->path() + "/" + name;
  if (auto r = deps_.Backup->WriteTo(req.ctx, path); !r) return writeError(req, r.error());
  // Open before the directory goes away with `dir`; the open descriptor
  // keeps the file readable until the answer is sent.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return writeError(req, Wrapf(ErrnoError(errno), "open snapshot"));
  struct stat st {};
  ::fstat(fd, &st);
  Response r;
  r.status = 200;
  r.Set("Content-Type", "application/vnd.sqlite3");
  r.Set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
  // The body is the open descriptor rather than text, and its size is taken from fstat.
  r.file_fd = fd;
  r.file_size = st.st_size;
  return r;
}

}  // namespace vt::http

namespace vt::http {

Response App::getPhoto(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  bool owner = IsAdmin(req);
  // The owner flag is passed along so the service decides whether a non-public photo counts as
  // found.
  auto photo = deps_.Photos->GetVisible(req.ctx, *id, owner);
  if (!photo) return writeError(req, photo.error());
  // View statistics are read separately, and only this single-photo record includes them.
  auto stats = deps_.Views->Stats(req.ctx, *id);
  if (!stats) return writeError(req, stats.error());
  Response r;
  r.Set("Content-Type", "application/json");
  AppendPhotoDTO(r.body, *photo, deps_.Photos->Storage(), *stats);
  return r;
}

Response App::recordPhotoView(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  // The owner's own views are acknowledged but never recorded.
  if (IsAdmin(req)) return JSON(200, {{"ok", true}});
  auto photo = deps_.Photos->Get(req.ctx, *id);
  if (!photo) return writeError(req, photo.error());
  // A private photo gives the same 404 as a missing one, so visitors cannot tell the two apart.
  if (photo->Privacy == "private") return writeError(req, photos::kErrNotFound);
  const std::string* ua = req.Header("User-Agent");
  // A view is recorded with the client address and user agent; a missing User-Agent header is
  // passed as an empty string.
  if (auto r = deps_.Views->RecordView(req.ctx, *id, clientIP(req), ua ? *ua : ""); !r) {
    return writeError(req, r.error());
  }
  return JSON(200, {{"ok", true}});
}

Response App::recordPageView(Request& req) {
  auto body = bindBody(req);
  // Any bindBody failure on this route answers "invalid body", not bindBody's own message.
  if (!body) return FrameworkError(400, "invalid body");
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (!body->contains(k) || (*body)[k].is_null()) return std::string();
    if (!(*body)[k].is_string()) return std::nullopt;
    return (*body)[k].get<std::string>();
  };
  auto type = text("page_type"), key = text("entity_key");
  if (!type || !key) return FrameworkError(400, "invalid body");
  // The type is checked before the key, because validEntityKey's rules depend on the type.
  if (!views::IsPageType(*type)) return FrameworkError(400, "invalid page_type");
  if (!validEntityKey(*type, *key)) return FrameworkError(400, "invalid entity_key");
  // The admin check comes after validation, so the owner still gets 400 for malformed input but no
  // recorded view.
  if (IsAdmin(req)) return JSON(200, {{"ok", true}});
  const std::string* ua = req.Header("User-Agent");
  if (auto r = deps_.Views->RecordPageView(req.ctx, *type, *key, clientIP(req), ua ? *ua : "");
      !r) {
    return writeError(req, r.error());
  }
  return JSON(200, {{"ok", true}});
}

}  // namespace vt::http

namespace vt::http {

Response App::resolveSettingsDTO(Request& req) {
  auto s = deps_.Settings->Get(req.ctx);
  if (!s) return writeError(req, s.error());
  // ordered_json keeps insertion order, so members appear in the order written below. Empty text
  // settings are left out rather than sent as "".
  nlohmann::ordered_json j;
  j["style"] = s->Style;
  auto text = [&](const char* name, const std::string& v) {
    if (!v.empty()) j[name] = v;
  };
  text("donation_url", s->DonationURL);
  text("about_bio", s->AboutBio);
  // The about photo is resolved with the viewer's own visibility, so a visitor never receives a
  // private photo here.
  if (s->AboutPhotoID && deps_.Photos != nullptr) {
    // A photo this viewer may not see (or any error) is simply left out.
    auto photo = deps_.Photos->GetVisible(req.ctx, *s->AboutPhotoID, IsAdmin(req));
    if (photo) j["about_photo"] = toPhotoDTO(*photo, deps_.Photos->Storage());
  }
  text("mastodon_url", s->MastodonURL);
  text("pixelfed_url", s->PixelfedURL);
  text("tessivo_url", s->TessivoURL);
  j["default_upload_privacy"] = s->DefaultUploadPrivacy;
  return JSON(200, j);
}

Response App::getSettings(Request& req) { return resolveSettingsDTO(req); }

Response App::updateSettings(Request& req) {
  auto body = bindBody(req);
  if (!body) return body.error();
  // Each member present, in this order, as its own write; the first failure
  // answers and leaves later members unapplied.
  using Setter = Result<> (settings::Service::*)(const Context&, std::string_view);
  // Setter points to a settings::Service member that takes the context and the new text, so one
  // loop can apply every member.
  const std::pair<const char*, Setter> members[] = {
      {"style", &settings::Service::SetStyle},
      {"donation_url", &settings::Service::SetDonationURL},
      {"about_bio", &settings::Service::SetAboutBio},
      {"mastodon_url", &settings::Service::SetMastodonURL},
      {"pixelfed_url", &settings::Service::SetPixelfedURL},
      {"tessivo_url", &settings::Service::SetTessivoURL},
      {"default_upload_privacy", &settings::Service::SetDefaultUploadPrivacy},
  };
  // All types are checked before any write, so one wrongly typed member rejects the request
  // unchanged; e.g. {"style":"x","about_bio":5} writes nothing.
  for (const auto& [name, _] : members) {
    if (body->contains(name) && !(*body)[name].is_null() && !(*body)[name].is_string()) {
      return FrameworkError(400, "invalid request body");
    }
  }
  for (const auto& [name, setter] : members) {
    // Absent or null members are skipped and leave their setting as it was.
    if (!body->contains(name) || (*body)[name].is_null()) continue;
    std::string value = (*body)[name].get<std::string>();
    if (auto r = (deps_.Settings->*setter)(req.ctx, value); !r) return writeError(req, r.error());
  }
  // The answer re-reads the settings, so it shows what the store now holds.
  return resolveSettingsDTO(req);
}

Response App::setAboutPhoto(Request& req) {
  auto body = bindBody(req);
  int64_t id = 0;
  // photo_id must be a non-zero integer. A string, a float such as 1.0, a missing member or an
  // unreadable body all answer the same 400.
  if (body && body->contains("photo_id") && (*body)["photo_id"].is_number_integer()) {
    id = (*body)["photo_id"].get<int64_t>();
  }
  if (!body || id == 0) return FrameworkError(400, "photo_id is required");
  if (auto r = deps_.Settings->SetAboutPhotoID(req.ctx, id); !r) return writeError(req, r.error());
  return resolveSettingsDTO(req);
}

Response App::clearAboutPhoto(Request& req) {
  // nullopt removes the about photo.
  if (auto r = deps_.Settings->SetAboutPhotoID(req.ctx, std::nullopt); !r) {
    return writeError(req, r.error());
  }
  return resolveSettingsDTO(req);
}

}  // namespace vt::http

namespace vt::http {
namespace {

// An absent or unparsable value gives nullopt, so each caller picks its own default with value_or.
std::optional<int64_t> OptionalInt(const Request& req, const char* name) {
  int64_t v = 0;
  if (!ParseInt64(req.Query(name), v)) return std::nullopt;
  return v;
}

// {"photos": [...]} and, when given, "next_cursor", written straight as text.
Response PhotoListAnswer(const std::vector<photos::Photo>& list, const photos::Storer& store,
                         const std::string* next_cursor) {
  Response r;
  r.Set("Content-Type", "application/json");
  // About 700 bytes are reserved per photo record, plus room for the wrapper, to limit
  // reallocation while appending.
  r.body.reserve(list.size() * 700 + 64);
  r.body += "{\"photos\":[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) r.body.push_back(',');
    AppendPhotoDTO(r.body, list[i], store);
  }
  r.body += "]";
  // nullptr leaves next_cursor out. A caller that passes a string always gets the member, even
  // when the string is empty.
  if (next_cursor != nullptr) {
    r.body += ",\"next_cursor\":";
    AppendJSONString(r.body, *next_cursor);
  }
  r.body += "}";
  return r;
}

// "YYYY-MM-DD" as midnight UTC of that day.
std::optional<SysSeconds> OptionalDate(const Request& req, const char* name) {
  std::string text = req.Query(name);
  // Only text of exactly ten characters is tried; it is parsed as a database time at 00:00:00, so
  // "YYYY-MM-DD" gives that day's midnight.
  if (text.size() != 10) return std::nullopt;
  auto t = ParseDBTime(text + " 00:00:00");
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace

Response App::listPhotos(Request& req) {
  photos::ListFilter f;
  f.IsAdmin = IsAdmin(req);
  f.Query = req.Query("q");
  f.Tag = req.Query("tag");
  f.CameraQuery = req.Query("camera");
  f.CameraMake = req.Query("camera_make");
  f.CameraModel = req.Query("camera_model");
  f.Lens = req.Query("lens");
  f.Cursor = req.Query("cursor");
  f.Sort = req.Query("sort");
  f.Dir = req.Query("dir");
  // A privacy filter is applied only for the owner; for visitors the parameter is ignored.
  if (f.IsAdmin) f.Privacy = req.Query("privacy");
  // Only the exact text "true" turns this on.
  f.GalleryableOnly = req.Query("galleryable") == "true";
  // A missing or unparsable limit is passed to the service as 0.
  f.Limit = OptionalInt(req, "limit").value_or(0);
  f.AlbumID = OptionalInt(req, "album");
  f.PersonID = OptionalInt(req, "person");
  f.From = OptionalDate(req, "from");
  f.To = OptionalDate(req, "to");
  auto page = deps_.Photos->List(req.ctx, f);
  if (!page) return writeError(req, page.error());
  return PhotoListAnswer(page->photos, deps_.Photos->Storage(), &page->next_cursor);
}

Response App::listGalleryPhotos(Request& req) {
  int64_t limit = OptionalInt(req, "limit").value_or(0);
  // The gallery has no cursor; each call asks the service for a fresh weighted random selection.
  auto photos = deps_.Photos->RandomWeighted(req.ctx, limit, IsAdmin(req));
  if (!photos) return writeError(req, photos.error());
  return PhotoListAnswer(*photos, deps_.Photos->Storage(), nullptr);
}

}  // namespace vt::http

namespace vt::http {

Response App::listTags(Request& req) {
  auto [limit, offset] = queryLimitOffset(req);
  auto list = deps_.Tags->List(req.ctx, IsAdmin(req), limit, offset);
  if (!list) return writeError(req, list.error());
  nlohmann::ordered_json tags = nlohmann::ordered_json::array();
  for (const auto& t : *list) tags.push_back({{"name", t.Name}, {"photo_count", t.PhotoCount}});
  nlohmann::ordered_json j;
  j["tags"] = std::move(tags);
  return JSON(200, j);
}

Response App::deleteTag(Request& req) {
  // An empty name answers 400 before any transaction starts.
  std::string name = req.Query("name");
  if (name.empty()) return FrameworkError(400, "name is required");
  // The deletion runs inside the DB writer's transaction callback, and its Result becomes the
  // answer.
  auto r =
      deps_.DB->Writer().Do(req.ctx, [&](db::Tx& tx) { return tags::Delete(req.ctx, tx, name); });
  if (!r) return writeError(req, r.error());
  return JSON(200, {{"ok", true}});
}

}  // namespace vt::http

namespace vt::http {
namespace {

// {"id", "name"} of a person.
Response PersonIDName(int status, const people::Person& p) {
  return JSON(status, {{"id", p.ID}, {"name", p.Name}});
}

// The "name" member: absent or null gives none; a non-string is an error.
std::optional<std::optional<std::string>> NameMember(const nlohmann::json& body) {
  // The outer optional reports the type check (nullopt for a non-string), and the inner one
  // whether a name was given; e.g. {"name":null} gives an engaged outer optional holding nullopt.
  if (!body.contains("name") || body["name"].is_null()) return std::optional<std::string>();
  if (!body["name"].is_string()) return std::nullopt;
  return std::optional<std::string>(body["name"].get<std::string>());
}

}  // namespace

Response App::listPeople(Request& req) {
  bool owner = IsAdmin(req);
  auto [limit, offset] = queryLimitOffset(req);
  auto list = deps_.People->List(req.ctx, owner, limit, offset);
  if (!list) return writeError(req, list.error());
  // Primary photos are fetched in one batch. GetByIDs applies the owner flag, so a photo the
  // viewer may not see is absent from by_id and that person is written without primary_photo.
  std::vector<int64_t> ids;
  for (const auto& p : *list) {
    if (p.EffectivePrimaryPhotoID) ids.push_back(*p.EffectivePrimaryPhotoID);
  }
  auto photos = deps_.Photos->GetByIDs(req.ctx, ids, owner);
  if (!photos) return writeError(req, photos.error());
  // The map holds pointers into *photos, which lives until the function returns.
  std::map<int64_t, const photos::Photo*> by_id;
  for (const auto& ph : *photos) by_id[ph.ID] = &ph;
  std::string body = "{\"people\":[";
  for (size_t i = 0; i < list->size(); ++i) {
    const auto& p = (*list)[i];
    // Every entry after the first starts with a comma; "{{" is fmt's escaped brace.
    body += fmt::format("{}{{\"id\":{},\"name\":", i > 0 ? "," : "", p.ID);
    AppendJSONString(body, p.Name);
    body += fmt::format(",\"photo_count\":{}", p.PhotoCount);
    if (p.EffectivePrimaryPhotoID) {
      if (auto it = by_id.find(*p.EffectivePrimaryPhotoID); it != by_id.end()) {
        body += ",\"primary_photo\":";
        AppendPhotoDTO(body, *it->second, deps_.Photos->Storage());
      }
    }
    body += "}";
  }
  body += "]}";
  Response r;
  r.Set("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

Response App::getPerson(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  bool owner = IsAdmin(req);
  auto person = deps_.People->Get(req.ctx, *id);
  if (!person) return writeError(req, person.error());
  // A visitor must find at least one photo of the person listed with IsAdmin false; otherwise the
  // answer is the same 404 as for a missing person.
  if (!owner) {
    // A person on no public photo does not exist for visitors.
    auto any = deps_.Photos->List(req.ctx, {.PersonID = *id, .IsAdmin = false, .Limit = 1});
    if (!any) return writeError(req, any.error());
    if (any->photos.empty()) return writeError(req, people::kErrNotFound);
  }
  photos::ListFilter f;
  f.PersonID = *id;
  f.IsAdmin = owner;
  f.Cursor = req.Query("cursor");
  f.Sort = req.Query("sort");
  f.Dir = req.Query("dir");
  if (owner) f.Privacy = req.Query("privacy");
  // A fixed page size of 60, with paging by cursor.
  f.Limit = 60;
  auto page = deps_.Photos->List(req.ctx, f);
  if (!page) return writeError(req, page.error());
  Response r = PhotoListAnswer(page->photos, deps_.Photos->Storage(), &page->next_cursor);
  // Only the first page (no cursor) carries the person. Its record is inserted before the final
  // '}' of the list; e.g. {"photos":[...],"next_cursor":"c"} becomes
  // {"photos":[...],"next_cursor":"c","person":{...}}.
  if (f.Cursor.empty()) {
    std::string person_json = fmt::format(",\"person\":{{\"id\":{},\"name\":", person->ID);
    AppendJSONString(person_json, person->Name);
    auto primary = deps_.People->EffectivePrimaryPhotoID(req.ctx, *id, owner);
    if (!primary) return writeError(req, primary.error());
    if (*primary) {
      // A primary photo the viewer cannot see, or any error reading it, just leaves primary_photo
      // out.
      auto photo = deps_.Photos->GetVisible(req.ctx, **primary, owner);
      if (photo) {
        person_json += ",\"primary_photo\":";
        AppendPhotoDTO(person_json, *photo, deps_.Photos->Storage());
      }
    }
    person_json += "}";
    r.body.insert(r.body.size() - 1, person_json);  // before the closing brace
  }
  return r;
}

Response App::createPerson(Request& req) {
  auto body = bindBody(req);
  if (!body) return body.error();
  auto name = NameMember(*body);
  if (!name) return FrameworkError(400, "invalid request body");
  // A missing name or one that is blank after trimming is rejected; the untrimmed text is what
  // goes to Create.
  if (!*name || TrimSpace(**name).empty()) return FrameworkError(400, "name is required");
  auto p = deps_.People->Create(req.ctx, **name);
  if (!p) return writeError(req, p.error());
  return PersonIDName(201, *p);
}

Response App::updatePerson(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto body = bindBody(req);
  if (!body) return body.error();
  auto name = NameMember(*body);
  if (!name) return FrameworkError(400, "invalid request body");
  // On update, an absent name means no change, but a present blank one is rejected.
  if (*name && TrimSpace(**name).empty()) return FrameworkError(400, "name cannot be empty");
  auto p = deps_.People->Update(req.ctx, *id, *name);
  if (!p) return writeError(req, p.error());
  return PersonIDName(200, *p);
}

Response App::deletePerson(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  if (auto r = deps_.People->Delete(req.ctx, *id); !r) return writeError(req, r.error());
  return JSON(200, {{"ok", true}});
}

Response App::setPersonPrimaryPhoto(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto body = bindBody(req);
  int64_t photo = 0;
  if (body && body->contains("photo_id") && (*body)["photo_id"].is_number_integer()) {
    photo = (*body)["photo_id"].get<int64_t>();
  }
  if (!body || photo == 0) return FrameworkError(400, "photo_id is required");
  if (auto r = deps_.People->SetPrimaryPhoto(req.ctx, *id, photo); !r) {
    return writeError(req, r.error());
  }
  // The person is re-read after the change, so the answer reflects the stored state.
  auto p = deps_.People->Get(req.ctx, *id);
  if (!p) return writeError(req, p.error());
  return PersonIDName(200, *p);
}

Response App::clearPersonPrimaryPhoto(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  if (auto r = deps_.People->SetPrimaryPhoto(req.ctx, *id, std::nullopt); !r) {
    return writeError(req, r.error());
  }
  auto p = deps_.People->Get(req.ctx, *id);
  if (!p) return writeError(req, p.error());
  return PersonIDName(200, *p);
}

}  // namespace vt::http

namespace vt::http {
namespace {

// Appends ,"photo":{...} when there is a representative.
void AppendRepresentative(std::string& out, const std::optional<photos::Photo>& p,
                          const photos::Storer& store) {
  if (!p) return;
  out += ",\"photo\":";
  AppendPhotoDTO(out, *p, store);
}

// One camera (or camera-and-lens) record of an equipment list.
void AppendEquipment(std::string& out, size_t index, const std::string& make,
                     const std::string& model, const std::string* lens, int64_t count,
                     const std::optional<photos::Photo>& representative,
                     const photos::Storer& store) {
  // index decides the leading comma, so callers' loops need no separator logic.
  out += index > 0 ? ",{\"make\":" : "{\"make\":";
  AppendJSONString(out, make);
  out += ",\"model\":";
  AppendJSONString(out, model);
  // Lens is written only for camera-and-lens records; plain camera lists pass nullptr.
  if (lens != nullptr) {
    out += ",\"lens\":";
    AppendJSONString(out, *lens);
  }
  out += fmt::format(",\"photo_count\":{}", count);
  AppendRepresentative(out, representative, store);
  out += "}";
}

Response JSONText(std::string body) {
  Response r;
  r.Set("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

}  // namespace

Response App::listCameras(Request& req) {
  int64_t limit = OptionalInt(req, "limit").value_or(0);
  auto list = deps_.Photos->ListCameras(req.ctx, IsAdmin(req), limit);
  if (!list) return writeError(req, list.error());
  std::string out = "{\"cameras\":[";
  for (size_t i = 0; i < list->size(); ++i) {
    const auto& c = (*list)[i];
    AppendEquipment(out, i, c.Make, c.Model, nullptr, c.PhotoCount, c.Representative,
                    deps_.Photos->Storage());
  }
  return JSONText(out + "]}");
}

Response App::listCameraLenses(Request& req) {
  int64_t limit = OptionalInt(req, "limit").value_or(0);
  auto list =
      deps_.Photos->ListLenses(req.ctx, req.Query("make"), req.Query("model"), IsAdmin(req), limit);
  if (!list) return writeError(req, list.error());
  nlohmann::ordered_json lenses = nlohmann::ordered_json::array();
  for (const auto& l : *list) lenses.push_back({{"lens", l.Name}, {"photo_count", l.PhotoCount}});
  nlohmann::ordered_json j;
  j["lenses"] = std::move(lenses);
  return JSON(200, j);
}

Response App::listCameraLensCombos(Request& req) {
  int64_t limit = OptionalInt(req, "limit").value_or(0);
  auto list = deps_.Photos->ListCameraLensCombos(req.ctx, IsAdmin(req), limit);
  if (!list) return writeError(req, list.error());
  std::string out = "{\"combinations\":[";
  for (size_t i = 0; i < list->size(); ++i) {
    const auto& c = (*list)[i];
    AppendEquipment(out, i, c.Make, c.Model, &c.Lens, c.PhotoCount, c.Representative,
                    deps_.Photos->Storage());
  }
  return JSONText(out + "]}");
}

Response App::listPhotosForMap(Request& req) {
  auto points = deps_.Photos->ListMapPoints(req.ctx, IsAdmin(req));
  if (!points) return writeError(req, points.error());
  std::string out = "{\"photos\":[";
  for (size_t i = 0; i < points->size(); ++i) {
    const auto& p = (*points)[i];
    out += fmt::format("{}{{\"id\":{},\"title\":", i > 0 ? "," : "", p.ID);
    AppendJSONString(out, p.Title);
    out += fmt::format(",\"lat\":{},\"lon\":{},\"thumb\":", p.Lat, p.Lon);
    // Each point's thumbnail address is built from its id, storage key and privacy.
    AppendJSONString(out, photos::ImageURL(deps_.Photos->Storage(), p.ID, p.StorageKey, p.Privacy,
                                           storage::kThumb));
    out += ",\"privacy\":";
    AppendJSONString(out, p.Privacy);
    out += "}";
  }
  return JSONText(out + "]}");
}

}  // namespace vt::http

namespace vt::http {
namespace {

// The album record; cover_photo (a photo record) is appended by the list.
void AppendAlbumDTO(std::string& out, const albums::Album& a) {
  // The object is left open, so callers can add cover_photo or other members before writing the
  // closing brace.
  out += fmt::format("{{\"id\":{},\"title\":", a.ID);
  AppendJSONString(out, a.Title);
  out += ",\"description\":";
  AppendJSONString(out, a.Description);
  out += ",\"privacy\":";
  AppendJSONString(out, a.Privacy);
  out += fmt::format(",\"photo_count\":{}", a.PhotoCount);
  // Optional members appear only when the album has them.
  if (a.FlickrViewCount) out += fmt::format(",\"flickr_view_count\":{}", *a.FlickrViewCount);
  if (a.FlickrCreatedAt)
    out += fmt::format(",\"flickr_created_at\":\"{}\"", FormatAPITime(*a.FlickrCreatedAt));
  if (a.FlickrUpdatedAt)
    out += fmt::format(",\"flickr_updated_at\":\"{}\"", FormatAPITime(*a.FlickrUpdatedAt));
  if (a.EffectiveCoverPhotoID)
    out += fmt::format(",\"cover_photo_id\":{}", *a.EffectiveCoverPhotoID);
}

// A list of ids from a JSON member; nullopt when it is not a list of integers.
std::optional<std::vector<int64_t>> IDList(const nlohmann::json& v) {
  // Any non-integer element, including a float, rejects the whole list; an empty array gives an
  // empty list.
  if (!v.is_array()) return std::nullopt;
  std::vector<int64_t> out;
  for (const auto& e : v) {
    if (!e.is_number_integer()) return std::nullopt;
    out.push_back(e.get<int64_t>());
  }
  return out;
}

// The member as text: absent/null → none, a non-string → error.
std::optional<std::optional<std::string>> TextMember(const nlohmann::json& body, const char* name) {
  if (!body.contains(name) || body[name].is_null()) return std::optional<std::string>();
  if (!body[name].is_string()) return std::nullopt;
  return std::optional<std::string>(body[name].get<std::string>());
}

}  // namespace

Response App::albumAnswer(Request& req, int64_t id) {
  // In this file it is called only from admin-guarded album writes, so it reads with owner
  // visibility.
  auto a = deps_.Albums->GetVisible(req.ctx, id, true);
  if (!a) return writeError(req, a.error());
  std::string out;
  AppendAlbumDTO(out, *a);
  // Closes the object that AppendAlbumDTO left open.
  return JSONText(out + "}");
}

Response App::listAlbums(Request& req) {
  bool owner = IsAdmin(req);
  auto [limit, offset] = queryLimitOffset(req);
  auto list = deps_.Albums->List(req.ctx, owner, limit, offset);
  if (!list) return writeError(req, list.error());
  // Covers are batched and filtered exactly as primary photos are in listPeople.
  std::vector<int64_t> ids;
  for (const auto& a : *list) {
    if (a.EffectiveCoverPhotoID) ids.push_back(*a.EffectiveCoverPhotoID);
  }
  auto covers = deps_.Photos->GetByIDs(req.ctx, ids, owner);
  if (!covers) return writeError(req, covers.error());
  std::map<int64_t, const photos::Photo*> by_id;
  for (const auto& p : *covers) by_id[p.ID] = &p;
  std::string out = "{\"albums\":[";
  for (size_t i = 0; i < list->size(); ++i) {
    const auto& a = (*list)[i];
    if (i > 0) out += ",";
    AppendAlbumDTO(out, a);
    if (a.EffectiveCoverPhotoID) {
      if (auto it = by_id.find(*a.EffectiveCoverPhotoID); it != by_id.end()) {
        out += ",\"cover_photo\":";
        AppendPhotoDTO(out, *it->second, deps_.Photos->Storage());
      }
    }
    out += "}";
  }
  return JSONText(out + "]}");
}

Response App::getAlbum(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  bool owner = IsAdmin(req);
  auto album = deps_.Albums->GetVisible(req.ctx, *id, owner);
  if (!album) return writeError(req, album.error());
  photos::ListFilter f;
  f.AlbumID = *id;
  f.IsAdmin = owner;
  f.Cursor = req.Query("cursor");
  f.Limit = 60;
  auto page = deps_.Photos->List(req.ctx, f);
  if (!page) return writeError(req, page.error());
  Response r = PhotoListAnswer(page->photos, deps_.Photos->Storage(), &page->next_cursor);
  // As in getPerson, only the first page carries the album, inserted before the final '}'.
  if (f.Cursor.empty()) {
    std::string album_json = ",\"album\":";
    AppendAlbumDTO(album_json, *album);
    album_json += "}";
    r.body.insert(r.body.size() - 1, album_json);
  }
  return r;
}

Response App::createAlbum(Request& req) {
  auto body = bindBody(req);
  if (!body) return body.error();
  auto title = TextMember(*body, "title"), description = TextMember(*body, "description"),
       privacy = TextMember(*body, "privacy");
  // Every member is type-checked before anything is created.
  if (!title || !description || !privacy) return FrameworkError(400, "invalid request body");
  std::optional<std::vector<int64_t>> photo_ids;
  if (body->contains("photo_ids") && !(*body)["photo_ids"].is_null()) {
    photo_ids = IDList((*body)["photo_ids"]);
    if (!photo_ids) return FrameworkError(400, "invalid request body");
  }
  // Title must be present and non-empty. Unlike person names, it is not trimmed before the check.
  if (!*title || (*title)->empty()) return FrameworkError(400, "title is required");
  auto a = deps_.Albums->Create(req.ctx, {.Title = **title,
                                          .Description = description->value_or(""),
                                          .Privacy = privacy->value_or("")});
  if (!a) return writeError(req, a.error());
  // Photos are set in a separate transaction after the album is created. If that step fails, the
  // error is answered while the album already exists.
  if (photo_ids) {
    auto r = deps_.DB->Writer().Do(
        req.ctx, [&](db::Tx& tx) { return albums::SetPhotos(tx, a->ID, *photo_ids); });
    if (!r) return writeError(req, r.error());
  }
  Response resp = albumAnswer(req, a->ID);
  // 201 is used only when the re-read succeeded; an error status passes through unchanged.
  if (resp.status == 200) resp.status = 201;
  return resp;
}

Response App::updateAlbum(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto body = bindBody(req);
  if (!body) return body.error();
  auto title = TextMember(*body, "title"), description = TextMember(*body, "description"),
       privacy = TextMember(*body, "privacy");
  if (!title || !description || !privacy) return FrameworkError(400, "invalid request body");
  std::optional<std::vector<int64_t>> photo_ids;
  if (body->contains("photo_ids") && !(*body)["photo_ids"].is_null()) {
    photo_ids = IDList((*body)["photo_ids"]);
    if (!photo_ids) return FrameworkError(400, "invalid request body");
  }
  // Title and description share one Update call, and whichever is absent is passed as nullopt.
  if (*title || *description) {
    if (auto r = deps_.Albums->Update(req.ctx, *id, *title, *description); !r) {
      return writeError(req, r.error());
    }
  }
  // Privacy and the photo list follow as separate writes. The first failure answers and leaves
  // later writes undone.
  if (*privacy) {
    if (auto r = deps_.Albums->SetPrivacy(req.ctx, *id, **privacy); !r) {
      return writeError(req, r.error());
    }
  }
  if (photo_ids) {
    auto r = deps_.DB->Writer().Do(
        req.ctx, [&](db::Tx& tx) { return albums::SetPhotos(tx, *id, *photo_ids); });
    if (!r) return writeError(req, r.error());
  }
  return albumAnswer(req, *id);
}

Response App::deleteAlbum(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto r = deps_.DB->Writer().Do(req.ctx, [&](db::Tx& tx) { return albums::Delete(tx, *id); });
  if (!r) return writeError(req, r.error());
  return JSON(200, {{"ok", true}});
}

Response App::setAlbumCoverPhoto(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto body = bindBody(req);
  int64_t photo = 0;
  if (body && body->contains("photo_id") && (*body)["photo_id"].is_number_integer()) {
    photo = (*body)["photo_id"].get<int64_t>();
  }
  if (!body || photo == 0) return FrameworkError(400, "photo_id is required");
  auto r = deps_.DB->Writer().Do(
      req.ctx, [&](db::Tx& tx) { return albums::SetCoverPhoto(req.ctx, tx, *id, photo); });
  if (!r) return writeError(req, r.error());
  return albumAnswer(req, *id);
}

Response App::clearAlbumCoverPhoto(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto r = deps_.DB->Writer().Do(
      req.ctx, [&](db::Tx& tx) { return albums::SetCoverPhoto(req.ctx, tx, *id, std::nullopt); });
  if (!r) return writeError(req, r.error());
  return albumAnswer(req, *id);
}

Response App::addAlbumPhotos(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto body = bindBody(req);
  if (!body) return body.error();
  std::vector<int64_t> ids;
  // A missing or null photo_ids still calls AddPhotos, with an empty list.
  if (body->contains("photo_ids") && !(*body)["photo_ids"].is_null()) {
    auto list = IDList((*body)["photo_ids"]);
    if (!list) return FrameworkError(400, "invalid request body");
    ids = std::move(*list);
  }
  auto r = deps_.Albums->AddPhotos(req.ctx, *id, ids);
  if (!r) return writeError(req, r.error());
  nlohmann::ordered_json j;
  // failed_ids holds the ids that AddPhotos reported as missing.
  j["added"] = r->Added;
  j["failed_ids"] = r->Missing;
  return JSON(200, j);
}

}  // namespace vt::http

namespace vt::http {
namespace {

constexpr std::string_view kSitemapNS = "http://www.sitemaps.org/schemas/sitemap/0.9";
constexpr std::string_view kImageNS = "http://www.google.com/schemas/sitemap-image/1.1";

// has_image decides whether the image block is written; lastmod and image_title are written only
// when non-empty.
struct URLEntry {
  std::string loc, lastmod, image_loc, image_title;
  bool has_image = false;
};

Response XMLAnswer(std::string body) {
  Response r;
  r.Set("Content-Type", "application/xml; charset=utf-8");
  // Sitemaps may be cached publicly for an hour.
  r.Set("Cache-Control", "public, max-age=3600");
  r.body = std::move(body);
  return r;
}

Response URLSet(const std::vector<URLEntry>& entries, bool images) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += fmt::format("<urlset xmlns=\"{}\"", kSitemapNS);
  // The image namespace is declared only when entries carry images.
  if (images) out += fmt::format(" xmlns:image=\"{}\"", kImageNS);
  out += ">\n";
  for (const auto& e : entries) {
    // Every value is escaped, since titles and locations can contain markup characters.
    out += "  <url>\n    <loc>" + XMLEscape(e.loc) + "</loc>\n";
    if (!e.lastmod.empty()) out += "    <lastmod>" + XMLEscape(e.lastmod) + "</lastmod>\n";
    if (e.has_image) {
      out += "    <image:image>\n      <image:loc>" + XMLEscape(e.image_loc) + "</image:loc>\n";
      if (!e.image_title.empty()) {
        out += "      <image:title>" + XMLEscape(e.image_title) + "</image:title>\n";
      }
      out += "    </image:image>\n";
    }
    out += "  </url>\n";
  }
  out += "</urlset>";
  return XMLAnswer(std::move(out));
}

// The date of a stored timestamp, or "" when it does not parse.
std::string formatSitemapTime(std::string_view stored) {
  // lastmod is reduced to the date. An unparsable stored time gives "", and URLSet then omits the
  // element.
  auto t = ParseDBTime(stored);
  return t ? FormatUTCDate(*t) : std::string();
}

}  // namespace

// Letters, digits and the listed punctuation are kept. Every other byte, including '/' and space,
// becomes %XX in upper-case hex; e.g. "a b/c" gives "a%20b%2Fc".
std::string PathEscapeSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    bool keep = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '$' ||
                c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Quotes become numeric references, so the output also fits inside quoted attributes; e.g. a & "b"
// becomes a &amp; &#34;b&#34;.
std::string XMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A sitemap of "<origin>/<section>/<id>" pages dated by their update time.
template <class Entries>
Response App::EntitySitemap(Request& req, const Result<Entries>& list, std::string_view section) {
  // Entries is any list whose elements have ID and UpdatedAt. A failed lookup becomes an error
  // answer here, so callers pass the Result straight in.
  if (!list) return writeError(req, list.error());
  std::vector<URLEntry> entries;
  for (const auto& e : *list) {
    entries.push_back({.loc = fmt::format("{}/{}/{}", SiteOrigin(), section, e.ID),
                       .lastmod = formatSitemapTime(e.UpdatedAt)});
  }
  return URLSet(entries, false);
}

std::string App::SiteOrigin() const {
  // Only trailing slashes are removed, so joined paths never contain "//". Unlike normalizeOrigin,
  // case and any path are kept.
  std::string o = deps_.WebOrigin;
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

Response App::sitemapIndex(Request& req) {
  auto n = deps_.Photos->CountPublicForSitemap(req.ctx);
  if (!n) return writeError(req, n.error());
  const std::string o = SiteOrigin();
  std::vector<std::string> locs = {o + "/sitemap-static.xml", o + "/sitemap-albums.xml",
                                   o + "/sitemap-tags.xml", o + "/sitemap-people.xml",
                                   o + "/sitemap-cameras.xml"};
  // Ceiling division: with page size P, P+1 photos need 2 pages and zero photos need none.
  int64_t pages = (*n + photos::kSitemapPageSize - 1) / photos::kSitemapPageSize;
  // Pages are numbered from 1, matching the lower bound in sitemapPhotosPage.
  for (int64_t i = 1; i <= pages; ++i)
    locs.push_back(fmt::format("{}/sitemap-photos/{}.xml", o, i));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += fmt::format("<sitemapindex xmlns=\"{}\">\n", kSitemapNS);
  for (const auto& l : locs)
    out += "  <sitemap>\n    <loc>" + XMLEscape(l) + "</loc>\n  </sitemap>\n";
  out += "</sitemapindex>";
  return XMLAnswer(std::move(out));
}

Response App::sitemapStatic(Request&) {
  const std::string o = SiteOrigin();
  std::vector<URLEntry> entries;
  for (const char* path :
       {"/", "/photostream", "/albums", "/tags", "/people", "/cameras", "/popular", "/about"}) {
    entries.push_back({.loc = o + path});
  }
  return URLSet(entries, false);
}

Response App::sitemapAlbums(Request& req) {
  return EntitySitemap(req, deps_.Albums->ListPublicForSitemap(req.ctx), "albums");
}

Response App::sitemapPeople(Request& req) {
  return EntitySitemap(req, deps_.People->ListPublicForSitemap(req.ctx), "people");
}

Response App::sitemapTags(Request& req) {
  auto list = deps_.Photos->ListPublicTagsForSitemap(req.ctx);
  if (!list) return writeError(req, list.error());
  std::vector<URLEntry> entries;
  for (const auto& name : *list) {
    // A tag name is escaped as a single segment, so a '/' inside a tag cannot split the path.
    entries.push_back({.loc = SiteOrigin() + "/tags/" + PathEscapeSegment(name)});
  }
  return URLSet(entries, false);
}

Response App::sitemapCameras(Request& req) {
  auto list = deps_.Photos->ListPublicCamerasForSitemap(req.ctx);
  if (!list) return writeError(req, list.error());
  std::vector<URLEntry> entries;
  for (const auto& c : *list) {
    entries.push_back({.loc = SiteOrigin() + "/cameras/" + PathEscapeSegment(c.Make) + "/" +
                              PathEscapeSegment(c.Model)});
  }
  return URLSet(entries, false);
}

Response App::sitemapPhotosPage(Request& req) {
  // Both "3.xml" and "3" select page 3, while 0, negatives and non-numbers answer 400.
  std::string_view page_text = req.params["page"];
  if (page_text.ends_with(".xml")) page_text.remove_suffix(4);
  int64_t page = 0;
  if (!ParseInt64(page_text, page) || page < 1) return FrameworkError(400, "invalid page");
  auto list = deps_.Photos->ListForSitemapPage(req.ctx, page);
  if (!list) return writeError(req, list.error());
  std::vector<URLEntry> entries;
  entries.reserve(list->size());
  for (const auto& p : *list) {
    entries.push_back(
        {.loc = fmt::format("{}/photos/{}", SiteOrigin(), p.ID),
         .lastmod = formatSitemapTime(p.UpdatedAt),
         .image_loc = deps_.Photos->Storage().PublicURL(p.StorageKey, storage::kLarge),
         .image_title = p.Title,
         .has_image = true});
  }
  return URLSet(entries, true);
}

Response App::robots(Request&) {
  Response r;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  // Owner-only UI pages are disallowed, and the sitemap index is advertised at the site origin.
  r.body =
      "User-agent: *\nAllow: /\nDisallow: /login\nDisallow: /upload\nDisallow: /settings\n"
      "Disallow: /duplicates\nDisallow: /traffic\nSitemap: " +
      SiteOrigin() + "/sitemap.xml\n";
  return r;
}

}  // namespace vt::http

namespace vt::http {
namespace {

// The window named by the query, "week" for anything else.
std::string_view QueryWindow(const Request& req) {
  // Anything not listed, including a missing value, becomes "week". The returned view refers to a
  // string literal, not to w, so it stays valid after return.
  std::string w = req.Query("window");
  for (std::string_view known : {"day", "week", "month", "year", "all_time"}) {
    if (w == known) return known;
  }
  return "week";
}

void AppendWindowCounts(std::string& out, const views::WindowCounts& c) {
  out += fmt::format(R"("today":{},"week":{},"month":{},"year":{},"all_time":{})", c.Today, c.Week,
                     c.Month, c.Year, c.AllTime);
}

}  // namespace

Response App::listPopularPhotos(Request& req) {
  // The key holds everything that changes the ranking, so windows, limits, the include flag, and
  // owner versus visitor are cached separately.
  PopularKey key;
  key.window = QueryWindow(req);
  key.include_flickr = req.Query("include_flickr") == "true";
  key.is_admin = IsAdmin(req);
  // Unlike the other lists, the limit defaults to 50 here.
  key.limit = OptionalInt(req, "limit").value_or(50);
  // The loader runs only on a cache miss, using the context of the request that missed. A failure
  // in either call returns that error from the loader.
  auto result = popular_->Get(key, [&]() -> Result<PopularResult> {
    PopularResult r;
    VT_ASSIGN_OR_RETURN(r.ranked, deps_.Views->Rank(req.ctx, key.window, key.include_flickr,
                                                    key.is_admin, key.limit));
    VT_ASSIGN_OR_RETURN(r.totals,
                        deps_.Views->Totals(req.ctx, key.window, key.include_flickr, key.is_admin));
    return r;
  });
  if (!result) return writeError(req, result.error());

  // The photos themselves are read every time, so titles, privacy and
  // addresses are current even while the ranking is cached.
  std::vector<int64_t> ids;
  ids.reserve(result->ranked.size());
  for (const auto& r : result->ranked) ids.push_back(r.PhotoID);
  // Photos are filtered by visibility and written in the order GetByIDs returns them, so a ranked
  // photo the viewer cannot see is dropped.
  auto photos = deps_.Photos->GetByIDs(req.ctx, ids, key.is_admin);
  if (!photos) return writeError(req, photos.error());
  std::unordered_map<int64_t, const views::RankedPhoto*> by_id;
  for (const auto& r : result->ranked) by_id.emplace(r.PhotoID, &r);

  Response resp;
  resp.Set("Content-Type", "application/json");
  std::string& out = resp.body;
  out.reserve(photos->size() * 750 + 160);
  out += R"({"window":)";
  AppendJSONString(out, key.window);
  out += key.include_flickr ? R"(,"include_flickr":true,"photos":[)"
                            : R"(,"include_flickr":false,"photos":[)";
  bool first = true;
  for (const auto& p : *photos) {
    const views::RankedPhoto& rank = *by_id.at(p.ID);
    if (!first) out.push_back(',');
    first = false;
    out += R"({"photo":)";
    AppendPhotoDTO(out, p, deps_.Photos->Storage());
    out += fmt::format(R"(,"views":{})", rank.FirstPartyViews);
    // The second view count is written only when it is non-zero.
    if (rank.FlickrViews != 0) out += fmt::format(R"(,"flickr_views":{})", rank.FlickrViews);
    out.push_back('}');
  }
  const views::Totals& t = result->totals;
  // Closes the photos array, then writes totals and closes both objects; the trailing "}}}}" in
  // fmt yields "}}".
  out += fmt::format(R"(],"totals":{{"views":{},"photos_viewed":{},"library_photos":{}}}}})",
                     t.Views, t.PhotosViewed, t.LibraryPhotos);
  return resp;
}

Response App::getTrafficOverview(Request& req) {
  // One overview call supplies the counts for every window. The window parameter only selects the
  // top lists below and is echoed back.
  auto overview = deps_.Views->TrafficOverview(req.ctx);
  if (!overview) return writeError(req, overview.error());
  std::string_view window = QueryWindow(req);

  Response resp;
  resp.Set("Content-Type", "application/json");
  std::string& out = resp.body;
  out += R"({"window":)";
  AppendJSONString(out, window);
  out += R"(,"totals":{)";
  AppendWindowCounts(out, overview->Total);
  out += R"(},"by_page_type":[)";
  for (size_t i = 0; i < overview->ByPageType.size(); ++i) {
    const auto& row = overview->ByPageType[i];
    if (i > 0) out.push_back(',');
    out += R"({"page_type":)";
    AppendJSONString(out, row.PageType);
    out.push_back(',');
    AppendWindowCounts(out, row.Counts);
    out.push_back('}');
  }

  // People and albums named in page views may be gone since, and keys are
  // whatever the browser sent: both are skipped rather than reported.
  // Top entries whose keys are ids: the subject is looked up for its name;
  // one that is gone, or a key that is not a number, is left out.
  std::optional<Response> failed;
  // Writes one top list for id-keyed page types. Non-numeric keys and subjects that are gone are
  // skipped. Any other failure is stored in failed and returns false, so the caller can answer it;
  // e.g. keys "12" and "abc", where 12 was deleted, write an empty list.
  auto by_id = [&](std::string_view type, std::string_view label, auto lookup,
                   const Error& not_found) {
    auto top = deps_.Views->TopEntities(req.ctx, type, window, 10);
    // The comma expression stores the answer and yields false in one return.
    if (!top) return failed.emplace(writeError(req, top.error())), false;
    bool first = true;
    for (const auto& e : *top) {
      int64_t id = 0;
      if (!ParseInt64(e.EntityKey, id)) continue;
      Result<std::string> name = lookup(id);
      if (!name) {
        if (name.error().Is(not_found)) continue;
        return failed.emplace(writeError(req, name.error())), false;
      }
      if (!first) out.push_back(',');
      first = false;
      out += fmt::format(R"({{"id":{},"{}":)", id, label);
      AppendJSONString(out, *name);
      out += fmt::format(R"(,"views":{}}})", e.Views);
    }
    return true;
  };

  out += R"(],"top_people":[)";
  auto person_name = [&](int64_t id) -> Result<std::string> {
    VT_ASSIGN_OR_RETURN(people::Person p, deps_.People->Get(req.ctx, id));
    return p.Name;
  };
  // On failure the partly built body is discarded and the stored error answer is returned instead.
  if (!by_id("person", "name", person_name, people::kErrNotFound)) return std::move(*failed);

  // Tags are keyed by name, so they need no lookup and are written as stored.
  auto tags = deps_.Views->TopEntities(req.ctx, "tag", window, 10);
  if (!tags) return writeError(req, tags.error());
  out += R"(],"top_tags":[)";
  for (size_t i = 0; i < tags->size(); ++i) {
    if (i > 0) out.push_back(',');
    out += R"({"name":)";
    AppendJSONString(out, (*tags)[i].EntityKey);
    out += fmt::format(R"(,"views":{}}})", (*tags)[i].Views);
  }

  out += R"(],"top_albums":[)";
  auto album_title = [&](int64_t id) -> Result<std::string> {
    // Albums are looked up with owner visibility, so private albums keep their titles in this
    // admin-only overview.
    VT_ASSIGN_OR_RETURN(albums::Album a, deps_.Albums->GetVisible(req.ctx, id, true));
    return a.Title;
  };
  if (!by_id("album", "title", album_title, albums::kErrNotFound)) return std::move(*failed);
  out += "]}";
  return resp;
}

}  // namespace vt::http

namespace vt::http {
namespace {

// The single-photo record as an answer.
Response PhotoAnswer(int status, const photos::Photo& p, const photos::Storer& store) {
  Response r;
  r.status = status;
  r.Set("Content-Type", "application/json");
  AppendPhotoDTO(r.body, p, store);
  return r;
}

// With file set, the part must carry a filename, meaning an uploaded file rather than a plain
// field; the first match wins.
const FormPart* FindPart(const std::vector<FormPart>& parts, std::string_view name, bool file) {
  for (const auto& p : parts) {
    if (p.name == name && (!file || !p.filename.empty())) return &p;
  }
  return nullptr;
}

std::string FieldText(const std::vector<FormPart>& parts, std::string_view name) {
  const FormPart* p = FindPart(parts, name, false);
  // An absent field reads as empty, the same as an empty field.
  return p != nullptr ? std::string(p->data) : std::string();
}

}  // namespace

Response App::createPhoto(Request& req) {
  auto parts = ParseMultipart(req);
  if (!parts) return writeError(req, parts.error());
  // A part named "file" with a filename is preferred; failing that, any part named "file" is used.
  const FormPart* file = FindPart(*parts, "file", true);
  if (file == nullptr) file = FindPart(*parts, "file", false);
  if (file == nullptr) return FrameworkError(400, "missing file");

  photos::CreateInput in;
  in.Privacy = FieldText(*parts, "privacy");
  // A missing or empty privacy field takes the site's default upload privacy.
  if (in.Privacy.empty()) {
    auto settings = deps_.Settings->Get(req.ctx);
    if (!settings) return writeError(req, settings.error());
    in.Privacy = settings->DefaultUploadPrivacy;
  }
  // Both id lists must parse in full, so one bad piece rejects the upload before anything is
  // stored.
  auto people = splitCSVInts(FieldText(*parts, "person_ids"));
  if (!people) return FrameworkError(400, "invalid person_ids");
  auto albums = splitCSVInts(FieldText(*parts, "album_ids"));
  if (!albums) return FrameworkError(400, "invalid album_ids");
  in.Title = FieldText(*parts, "title");
  in.Description = FieldText(*parts, "description");
  in.OrigFilename = file->filename;
  in.Tags = splitCSV(FieldText(*parts, "tags"));
  in.PersonIDs = *people;
  in.Raw = file->data;

  // Create fills this with the ids of existing matches when it reports a duplicate.
  std::vector<int64_t> duplicates;
  auto photo = deps_.Photos->Create(req.ctx, in, &duplicates);
  if (!photo) {
    // A duplicate answers 409 with the matching ids, e.g. {"error":"already in the
    // library","duplicate_of_ids":[4,9]}. The full error text goes only to the log line.
    if (photo.error().Is(photos::kErrDuplicate)) {
      Response r;
      r.status = 409;
      r.error_text = photo.error().Message();
      r.Set("Content-Type", "application/json");
      r.body = R"({"error":"already in the library","duplicate_of_ids":[)";
      for (size_t i = 0; i < duplicates.size(); ++i) {
        if (i > 0) r.body.push_back(',');
        r.body += std::to_string(duplicates[i]);
      }
      r.body += "]}";
      return r;
    }
    return writeError(req, photo.error());
  }
  // Albums are joined one at a time after the photo exists. A failure is only logged, and the
  // upload still answers 201.
  for (int64_t album : *albums) {
    if (auto r = deps_.Albums->AddPhotos(req.ctx, album, {photo->ID}); !r) {
      log::Info("upload: add photo {} to album {}: {}", photo->ID, album, r.error());
    }
  }
  return PhotoAnswer(201, *photo, deps_.Photos->Storage());
}

Response App::updatePhoto(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto body = bindBody(req);
  if (!body) return body.error();
  const nlohmann::json& b = *body;
  // Null counts as absent, so sending null leaves a member unchanged.
  auto present = [&](const char* key) { return b.contains(key) && !b[key].is_null(); };
  photos::UpdateInput in;
  auto title = TextMember(b, "title"), description = TextMember(b, "description"),
       privacy = TextMember(b, "privacy");
  if (!title || !description || !privacy) return FrameworkError(400, "invalid request body");
  in.Title = *title;
  in.Description = *description;
  if (present("tags")) {
    if (!b["tags"].is_array()) return FrameworkError(400, "invalid request body");
    std::vector<std::string> tags;
    for (const auto& t : b["tags"]) {
      if (!t.is_string()) return FrameworkError(400, "invalid request body");
      tags.push_back(t.get<std::string>());
    }
    in.Tags = std::move(tags);
  }
  if (present("person_ids")) {
    in.PersonIDs = IDList(b["person_ids"]);
    if (!in.PersonIDs) return FrameworkError(400, "invalid request body");
  }
  if (present("galleryable")) {
    if (!b["galleryable"].is_boolean()) return FrameworkError(400, "invalid request body");
    in.Galleryable = b["galleryable"].get<bool>();
  }
  std::optional<std::vector<int64_t>> album_ids;
  if (present("album_ids")) {
    album_ids = IDList(b["album_ids"]);
    if (!album_ids) return FrameworkError(400, "invalid request body");
  }

  // Privacy is changed first. A storage-cleanup error after the change is logged and the update
  // continues; any other error stops it.
  if (*privacy) {
    if (auto r = deps_.Photos->SetPrivacy(req.ctx, *id, **privacy); !r) {
      if (!photos::IsStorageCleanupError(r.error())) return writeError(req, r.error());
      log::Info("updatePhoto: photo {} privacy changed but cleanup failed: {}", *id, r.error());
    }
  }
  // Update is skipped when none of its members were given, e.g. a body with only privacy or
  // album_ids.
  if (in.Title || in.Description || in.Tags || in.PersonIDs || in.Galleryable) {
    if (auto r = deps_.Photos->Update(req.ctx, *id, in); !r) return writeError(req, r.error());
  }
  if (album_ids) {
    if (auto r = deps_.Albums->SetPhotoAlbums(req.ctx, *id, *album_ids); !r)
      return writeError(req, r.error());
  }
  // The photo is re-read, so the answer shows the state after all writes.
  auto photo = deps_.Photos->Get(req.ctx, *id);
  if (!photo) return writeError(req, photo.error());
  return PhotoAnswer(200, *photo, deps_.Photos->Storage());
}

Response App::rotatePhoto(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto body = bindBody(req);
  if (!body) return body.error();
  auto direction = TextMember(*body, "direction");
  if (!direction || !*direction || (**direction != "cw" && **direction != "ccw"))
    return FrameworkError(400, "direction must be \"cw\" or \"ccw\"");
  photos::Photo rotated;
  // On a cleanup error the answer uses the record that Rotate wrote into rotated, since the
  // rotation itself went through.
  auto r = deps_.Photos->Rotate(req.ctx, *id, **direction == "cw", &rotated);
  if (!r) {
    if (!photos::IsStorageCleanupError(r.error())) return writeError(req, r.error());
    log::Info("rotatePhoto: photo {} rotated but cleanup failed: {}", *id, r.error());
    return PhotoAnswer(200, rotated, deps_.Photos->Storage());
  }
  return PhotoAnswer(200, *r, deps_.Photos->Storage());
}

Response App::deletePhoto(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto r = deps_.Photos->Delete(req.ctx, *id);
  if (!r) {
    // On a cleanup error the deletion itself went through. The client gets ok, with the error text
    // under "warning".
    if (!photos::IsStorageCleanupError(r.error())) return writeError(req, r.error());
    log::Info("deletePhoto: photo {} deleted but cleanup failed: {}", *id, r.error());
    nlohmann::ordered_json answer = {{"ok", true}, {"warning", r.error().Message()}};
    return JSON(200, answer);
  }
  return JSON(200, {{"ok", true}});
}

Response App::getPhotoImage(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  const std::string& size_text = req.params["size"];
  std::optional<storage::Size> size;
  // size_text must equal one of the known sizes; anything else answers 400 before the photo is
  // read.
  for (storage::Size s : storage::kAllSizes) {
    if (s == size_text) size = s;
  }
  if (!size) return FrameworkError(400, "invalid size");
  auto photo = deps_.Photos->Get(req.ctx, *id);
  if (!photo) return writeError(req, photo.error());
  // Public images redirect with 302 to the storage's public address, so their bytes do not pass
  // through this server.
  if (photo->Privacy == "public") {
    Response r;
    r.status = 302;
    r.Set("Location", deps_.Photos->Storage().PublicURL(photo->StorageKey, *size));
    return r;
  }
  // Private images pass through the server, and only to the owner; anyone
  // else is told the photo does not exist.
  if (!IsAdmin(req)) return writeError(req, photos::kErrNotFound);
  auto object = deps_.Photos->Storage().Open(req.ctx, photo->StorageKey, photo->Privacy, *size);
  if (!object) return writeError(req, object.error());
  Response r;
  r.Set("Content-Type", object->content_type);
  // Private bytes may be cached only by the viewer's own browser, for an hour.
  r.Set("Cache-Control", "private, max-age=3600");
  r.body = std::move(object->body);
  return r;
}

Response App::downloadPhoto(Request& req) {
  auto id = parseID(req);
  if (!id) return id.error();
  auto photo = deps_.Photos->Get(req.ctx, *id);
  if (!photo) return writeError(req, photo.error());
  // Non-public originals are served only to the owner; anyone else gets the not-found answer.
  if (photo->Privacy != "public" && !IsAdmin(req)) return writeError(req, photos::kErrNotFound);
  auto object =
      deps_.Photos->Storage().Open(req.ctx, photo->StorageKey, photo->Privacy, storage::kOriginal);
  if (!object) return writeError(req, object.error());
  // EnsureChecksum gets the bytes just read; its failure is only logged and the download proceeds.
  if (auto r = deps_.Photos->EnsureChecksum(req.ctx, *photo, object->body); !r) {
    log::Info("downloadPhoto: EnsureChecksum for photo {}: {}", *id, r.error());
  }
  Response r;
  r.Set("Content-Type", photo->MimeType);
  // The attachment name comes from downloadFilename, built from the original filename and the id.
  r.Set("Content-Disposition",
        "attachment; filename=\"" + photos::downloadFilename(photo->OrigFilename, *id) + "\"");
  r.body = std::move(object->body);
  return r;
}

}  // namespace vt::http
