// The HTTP application: the middleware chain every request passes, the
// route table and the handlers.
//
// Ownership: the services in Deps are owned by the program and outlive the
// application.
// Thread safety: Handle is called concurrently from the server's workers;
// the application is read-only after construction except for its limiters'
// counters and the activity tracker (both synchronised).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "albums/albums.h"
#include "alerts/notifier.h"
#include "auth/auth.h"
#include "backup/backup.h"
#include "db/db.h"
#include "http/activity.h"
#include "http/limiter.h"
#include "http/router.h"
#include "people/people.h"
#include "photos/photos.h"
#include "settings/settings.h"
#include "storage/store.h"
#include "tags/tags.h"
#include "ttlcache/ttlcache.h"
#include "views/views.h"

namespace vt::http {

struct Deps {
  db::DB* DB = nullptr;  // for write jobs that span packages
  auth::Service* Auth = nullptr;
  photos::Service* Photos = nullptr;
  views::Service* Views = nullptr;
  settings::Service* Settings = nullptr;
  tags::Service* Tags = nullptr;
  people::Service* People = nullptr;
  albums::Service* Albums = nullptr;
  backup::Service* Backup = nullptr;
  storage::Store* Storage = nullptr;
  alerts::Notifier* Alerts = nullptr;
  std::string WebOrigin;
  ::vt::http::Activity* Activity = nullptr;
  Handler UI;  // may be empty
  std::string ClientIPHeader;
  int64_t BodyLimitBytes = 0;
  // The health check's database round trip.
  std::function<Result<>(const Context&)> Ping;
  // The clock of the answer caches; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> Now;
};

// Whether key suits the page type: empty for pages without a subject, a
// positive decimal id for "person" and "album", 1 to 200 bytes for "tag".
bool validEntityKey(std::string_view page_type, std::string_view key);

// A URL path segment: unreserved characters and $&+:=@ stay, all else is
// percent-encoded (so "/" cannot split the segment).
std::string PathEscapeSegment(std::string_view s);
// Text for XML content and attributes.
std::string XMLEscape(std::string_view s);

// scheme://host[:port] lower-cased when text parses as a URL with a host;
// otherwise text without trailing "/" lower-cased.
std::string normalizeOrigin(std::string_view text);

class App {
 public:
  explicit App(Deps deps);
  Response Handle(Request& req);

  // The body limit the server should enforce.
  int64_t BodyLimit() const;
  std::string clientIP(const Request& req) const;

 private:
  Response Chain(Request& req);
  Response Route(Request& req);
  bool IsAdmin(const Request& req) const;

  Response login(Request& req);
  Response logout(Request& req);
  Response me(Request& req);
  Response health(Request& req);
  Response downloadBackup(Request& req);
  Response getPhoto(Request& req);
  Response listPhotos(Request& req);
  Response listPhotosForMap(Request& req);
  Response listCameras(Request& req);
  Response listCameraLenses(Request& req);
  Response listCameraLensCombos(Request& req);
  Response listGalleryPhotos(Request& req);
  Response recordPhotoView(Request& req);
  Response recordPageView(Request& req);
  Response sitemapIndex(Request& req);
  Response sitemapStatic(Request& req);
  Response sitemapAlbums(Request& req);
  Response sitemapTags(Request& req);
  Response sitemapPeople(Request& req);
  Response sitemapCameras(Request& req);
  Response sitemapPhotosPage(Request& req);
  Response robots(Request& req);
  std::string SiteOrigin() const;
  template <class Entries>
  Response EntitySitemap(Request& req, const Result<Entries>& list, std::string_view section);
  Response listAlbums(Request& req);
  Response getAlbum(Request& req);
  Response createAlbum(Request& req);
  Response updateAlbum(Request& req);
  Response deleteAlbum(Request& req);
  Response setAlbumCoverPhoto(Request& req);
  Response clearAlbumCoverPhoto(Request& req);
  Response addAlbumPhotos(Request& req);
  Response albumAnswer(Request& req, int64_t id);
  Response listPeople(Request& req);
  Response getPerson(Request& req);
  Response createPerson(Request& req);
  Response updatePerson(Request& req);
  Response deletePerson(Request& req);
  Response setPersonPrimaryPhoto(Request& req);
  Response clearPersonPrimaryPhoto(Request& req);
  Response listTags(Request& req);
  Response deleteTag(Request& req);
  Response getSettings(Request& req);
  Response updateSettings(Request& req);
  Response setAboutPhoto(Request& req);
  Response clearAboutPhoto(Request& req);
  Response resolveSettingsDTO(Request& req);
  Response listPopularPhotos(Request& req);
  Response createPhoto(Request& req);
  Response updatePhoto(Request& req);
  Response rotatePhoto(Request& req);
  Response deletePhoto(Request& req);
  Response getPhotoImage(Request& req);
  Response downloadPhoto(Request& req);
  Response getTrafficOverview(Request& req);

  // The popular ranking is cached per distinct request for a minute; the
  // limit is kept as parsed so each asked-for limit has its own entry.
  struct PopularKey {
    std::string window;
    bool include_flickr = false;
    bool is_admin = false;
    int64_t limit = 0;
    auto operator<=>(const PopularKey&) const = default;
  };
  struct PopularResult {
    std::vector<views::RankedPhoto> ranked;
    views::Totals totals;
  };

  Deps deps_;
  std::string trusted_origin_;
  Router router_;
  std::unique_ptr<FixedWindowLimiter> views_;
  std::unique_ptr<FixedWindowLimiter> sign_in_;
  std::unique_ptr<ttlcache::Cache<PopularKey, PopularResult>> popular_;
};

}  // namespace vt::http
