/*
 * Reads and writes the single settings row, id 1, of site_settings. Each setter checks its value
 * and then upserts one column through the writer, so whichever setting is written first creates
 * the row. Get and GetAutoUpdate return default-built values while the row is missing. A rejected
 * value gives an error that matches its sentinel and quotes the value in its message.
 */
#include "settings/settings.h"

#include <fmt/format.h>

#include <regex>

namespace vt::settings {
namespace {

bool IsLink(std::string_view url) {
  return url.empty() || url.starts_with("http://") || url.starts_with("https://");
}

// The result still matches Is(sentinel), but its message becomes the sentinel's text followed by
// the quoted value.
Error Invalid(const Error& sentinel, std::string_view value) {
  return Error::WrapWithMessage(sentinel, fmt::format("{}: \"{}\"", sentinel, value));
}

}  // namespace

// column is pasted into the SQL while value is bound, and every caller here passes a fixed column
// name. ON CONFLICT turns the insert into an update of that one column plus updated_at, leaving
// the other columns as they are.
template <class V>
Result<> Service::upsert(const Context& ctx, std::string_view column, const V& value) {
  std::string sql = fmt::format(
      "INSERT INTO site_settings (id, {0}) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET {0} = "
      "excluded.{0}, updated_at = datetime('now')",
      column);
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(tx.Exec(sql, value));
    return {};
  });
}

Result<Settings> Service::Get(const Context& ctx) {
  VT_ASSIGN_OR_WRAP(db::Pool::Handle conn, db_.Read().Acquire(ctx), "load site settings");
  VT_ASSIGN_OR_WRAP(
      db::Stmt s,
      conn->Query("SELECT style, donation_url, about_bio, about_photo_id, mastodon_url, "
                  "pixelfed_url, tessivo_url, default_upload_privacy FROM "
                  "site_settings WHERE id = 1"),
      "load site settings");
  VT_ASSIGN_OR_WRAP(bool row, s.Step(), "load site settings");
  settings::Settings out;
  // No row yet is not an error; the caller gets default Settings.
  if (!row) return out;
  out.Style = s.Text(0);
  out.DonationURL = s.Text(1);
  out.AboutBio = s.Text(2);
  // OptInt64 keeps a NULL about_photo_id empty.
  out.AboutPhotoID = s.OptInt64(3);
  out.MastodonURL = s.Text(4);
  out.PixelfedURL = s.Text(5);
  out.TessivoURL = s.Text(6);
  out.DefaultUploadPrivacy = s.Text(7);
  return out;
}

Result<> Service::SetStyle(const Context& ctx, std::string_view style) {
  if (style != "classic" && style != "mono" && style != "editorial" && style != "bold") {
    return Invalid(kErrInvalidStyle, style);
  }
  return upsert(ctx, "style", style);
}

Result<> Service::SetDonationURL(const Context& ctx, std::string_view url) {
  if (!IsLink(url)) return Invalid(kErrInvalidDonationURL, url);
  return upsert(ctx, "donation_url", url);
}

Result<> Service::SetAboutBio(const Context& ctx, std::string_view bio) {
  return upsert(ctx, "about_bio", bio);
}

Result<> Service::SetAboutPhotoID(const Context& ctx, std::optional<int64_t> id) {
  if (id) {
    VT_ASSIGN_OR_WRAP(db::Pool::Handle conn, db_.Read().Acquire(ctx), "check about photo");
    auto privacy = conn->QueryValue<std::string>("SELECT privacy FROM photos WHERE id = ?", *id);
    // kErrNoRows means no such photo and gets its own message; any other read failure is wrapped
    // as it is.
    if (!privacy && privacy.error().Is(db::kErrNoRows)) {
      return Error::WrapWithMessage(
          kErrInvalidAboutPhoto,
          fmt::format("{}: photo {} does not exist", kErrInvalidAboutPhoto, *id));
    }
    if (!privacy) return Error::Wrap(privacy.error(), "check about photo");
    // Only a public photo may be chosen; with no id there is no lookup and the empty value is
    // written.
    if (*privacy != "public") {
      return Error::WrapWithMessage(kErrInvalidAboutPhoto, fmt::format("{}: photo {} is not public",
                                                                       kErrInvalidAboutPhoto, *id));
    }
  }
  return upsert(ctx, "about_photo_id", id);
}

Result<> Service::SetDefaultUploadPrivacy(const Context& ctx, std::string_view privacy) {
  if (privacy != "public" && privacy != "private")
    return Invalid(kErrInvalidUploadPrivacy, privacy);
  return upsert(ctx, "default_upload_privacy", privacy);
}

Result<> Service::setSocialURL(const Context& ctx, std::string_view column, std::string_view url) {
  if (!IsLink(url)) return Invalid(kErrInvalidSocialURL, url);
  return upsert(ctx, column, url);
}

Result<> Service::SetMastodonURL(const Context& ctx, std::string_view url) {
  return setSocialURL(ctx, "mastodon_url", url);
}
Result<> Service::SetPixelfedURL(const Context& ctx, std::string_view url) {
  return setSocialURL(ctx, "pixelfed_url", url);
}
Result<> Service::SetTessivoURL(const Context& ctx, std::string_view url) {
  return setSocialURL(ctx, "tessivo_url", url);
}

Result<AutoUpdate> Service::GetAutoUpdate(const Context& ctx) {
  VT_ASSIGN_OR_WRAP(db::Pool::Handle conn, db_.Read().Acquire(ctx), "load update settings");
  VT_ASSIGN_OR_WRAP(
      db::Stmt s,
      conn->Query("SELECT auto_update_mode, auto_update_time FROM site_settings WHERE id = 1"),
      "load update settings");
  VT_ASSIGN_OR_WRAP(bool row, s.Step(), "load update settings");
  settings::AutoUpdate out;
  if (row) {
    out.Mode = s.Text(0);
    out.Time = s.Text(1);
  }
  return out;
}

Result<> Service::SetAutoUpdate(const Context& ctx, std::optional<std::string> mode,
                                std::optional<std::string> time) {
  // 24-hour HH:MM from 00:00 to 23:59; "24:00" and "7:30" fail.
  static const std::regex kTime("^([01][0-9]|2[0-3]):[0-5][0-9]$");
  // An absent field is left unchanged. Both fields are checked before any write, so a bad time
  // with a good mode writes nothing.
  if (mode && *mode != "idle" && *mode != "scheduled" && *mode != "off") {
    return Error::WrapWithMessage(kErrInvalidUpdateMode,
                                  fmt::format("{}: got \"{}\"", kErrInvalidUpdateMode, *mode));
  }
  if (time && !std::regex_match(*time, kTime)) {
    return Error::WrapWithMessage(kErrInvalidUpdateTime,
                                  fmt::format("{}: got \"{}\"", kErrInvalidUpdateTime, *time));
  }
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // Makes sure row 1 exists so the UPDATEs below have a row to change; DO NOTHING leaves an
    // existing row as it is.
    VT_TRY(tx.Exec("INSERT INTO site_settings (id) VALUES (1) ON CONFLICT (id) DO NOTHING"));
    if (mode) {
      VT_TRY(
          tx.Exec("UPDATE site_settings SET auto_update_mode = ?, updated_at = datetime('now') "
                  "WHERE id = 1",
                  *mode));
    }
    if (time) {
      VT_TRY(
          tx.Exec("UPDATE site_settings SET auto_update_time = ?, updated_at = datetime('now') "
                  "WHERE id = 1",
                  *time));
    }
    return {};
  });
}

// Succeeds only if a read connection can be acquired and can run a trivial query.
Result<> Service::Ping(const Context& ctx) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_TRY(conn->QueryValue<int64_t>("SELECT 1"));
  return {};
}

}  // namespace vt::settings
