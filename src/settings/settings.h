// The owner's site-wide settings: one row of site_settings, every change a
// validated upsert of one column.
//
// Thread safety: Service may be used from any thread; each setter is one
// Writer job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "db/db.h"

namespace vt::settings {

inline const Error kErrInvalidStyle = Error::New("invalid style");
inline const Error kErrInvalidDonationURL = Error::New("invalid donation URL");
inline const Error kErrInvalidAboutPhoto =
    Error::New("about photo must be an existing public photo");
inline const Error kErrInvalidSocialURL = Error::New("invalid social link URL");
inline const Error kErrInvalidUploadPrivacy = Error::New("invalid default upload privacy");
inline const Error kErrInvalidUpdateMode =
    Error::New("update mode must be \"idle\", \"scheduled\" or \"off\"");
inline const Error kErrInvalidUpdateTime = Error::New("update time must be HH:MM (24-hour)");

struct Settings {
  std::string Style = "classic";
  std::string DefaultUploadPrivacy = "public";
  std::string DonationURL;
  std::string AboutBio;
  std::optional<int64_t> AboutPhotoID;
  std::string MastodonURL, PixelfedURL, TessivoURL;
};

struct AutoUpdate {
  std::string Mode;  // "" (never chosen), "idle", "scheduled", "off"
  std::string Time = "03:00";
};

class Service {
 public:
  explicit Service(db::DB& db) : db_(db) {}

  Result<settings::Settings> Get(const Context& ctx);
  Result<> SetStyle(const Context& ctx, std::string_view style);
  Result<> SetDonationURL(const Context& ctx, std::string_view url);
  Result<> SetAboutBio(const Context& ctx, std::string_view bio);
  Result<> SetAboutPhotoID(const Context& ctx, std::optional<int64_t> id);
  Result<> SetDefaultUploadPrivacy(const Context& ctx, std::string_view privacy);
  Result<> SetMastodonURL(const Context& ctx, std::string_view url);
  Result<> SetPixelfedURL(const Context& ctx, std::string_view url);
  Result<> SetTessivoURL(const Context& ctx, std::string_view url);
  Result<settings::AutoUpdate> GetAutoUpdate(const Context& ctx);
  Result<> SetAutoUpdate(const Context& ctx, std::optional<std::string> mode,
                         std::optional<std::string> time);
  Result<> Ping(const Context& ctx);

 private:
  // column is one of the fixed names above, never caller text.
  template <class V>
  Result<> upsert(const Context& ctx, std::string_view column, const V& value);
  Result<> setSocialURL(const Context& ctx, std::string_view column, std::string_view url);

  db::DB& db_;
};

}  // namespace vt::settings
