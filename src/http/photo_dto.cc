/*
 * Writes a photo's API record as JSON text by hand, with members in a fixed order. Empty optional
 * strings, a zero ISO and unset optional numbers are left out. toPhotoDTO reuses that text by
 * parsing it into an ordered JSON value, so both forms agree in content and member order.
 */
#include "http/photo_dto.h"

#include <fmt/format.h>

#include "base/timefmt.h"
#include "http/json_writer.h"

namespace vt::http {

void AppendPhotoDTO(std::string& out, const photos::Photo& p, const photos::Storer& store,
                    const std::optional<views::Stats>& stats) {
  // Every key after the first is written with a leading comma; this works only because "id" is
  // written together with the opening brace before any other member.
  auto key = [&](std::string_view name) {
    out.push_back(',');
    out.push_back('"');
    out.append(name);
    out += "\":";
  };
  auto text = [&](std::string_view name, const std::string& v) {
    key(name);
    AppendJSONString(out, v);
  };
  // Generic over the value type, so one helper formats both integers and doubles through fmt.
  auto number = [&](std::string_view name, auto v) {
    key(name);
    out += fmt::format("{}", v);
  };
  auto optional_text = [&](std::string_view name, const std::string& v) {
    if (!v.empty()) text(name, v);
  };
  out += fmt::format("{{\"id\":{}", p.ID);
  text("title", p.Title);
  text("description", p.Description);
  text("taken_at", FormatAPITime(p.TakenAt));
  text("privacy", p.Privacy);
  key("galleryable");
  out += p.Galleryable ? "true" : "false";
  number("width", p.Width);
  number("height", p.Height);
  optional_text("camera_make", p.CameraMake);
  optional_text("camera_model", p.CameraModel);
  optional_text("lens", p.Lens);
  optional_text("focal_length", p.FocalLength);
  optional_text("aperture", p.Aperture);
  optional_text("shutter_speed", p.ShutterSpeed);
  // Unset optionals are left out but a set zero is kept, so a latitude of 0 still appears; ISO has
  // no unset state and uses 0 for absent.
  if (p.ISO != 0) number("iso", p.ISO);
  if (p.Lat) number("lat", *p.Lat);
  if (p.Lon) number("lon", *p.Lon);
  if (p.FlickrViewCount) number("flickr_view_count", *p.FlickrViewCount);
  if (p.FlickrFaveCount) number("flickr_fave_count", *p.FlickrFaveCount);
  if (p.FlickrCommentCount) number("flickr_comment_count", *p.FlickrCommentCount);
  optional_text("safety", p.Safety);
  number("rotation", p.Rotation);
  optional_text("license", p.License);
  key("tags");
  out.push_back('[');
  for (size_t i = 0; i < p.Tags.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJSONString(out, p.Tags[i]);
  }
  out += "]";
  key("people");
  out.push_back('[');
  for (size_t i = 0; i < p.People.size(); ++i) {
    out += fmt::format("{}{{\"id\":{},\"name\":", i > 0 ? "," : "", p.People[i].ID);
    AppendJSONString(out, p.People[i].Name);
    out.push_back('}');
  }
  out += "]";
  key("albums");
  out.push_back('[');
  for (size_t i = 0; i < p.Albums.size(); ++i) {
    out += fmt::format("{}{{\"id\":{},\"title\":", i > 0 ? "," : "", p.Albums[i].ID);
    AppendJSONString(out, p.Albums[i].Title);
    out.push_back('}');
  }
  out += "]";
  key("urls");
  out.push_back('{');
  // One URL per storage size, keyed by the size's formatted name; the form of each URL is decided
  // by ImageURL and the given store.
  for (size_t i = 0; i < storage::kAllSizes.size(); ++i) {
    storage::Size size = storage::kAllSizes[i];
    out += fmt::format("{}\"{}\":", i > 0 ? "," : "", size);
    AppendJSONString(out, photos::ImageURL(store, p, size));
  }
  out.push_back('}');
  if (stats) {
    // combined_all_time adds the Flickr view count, or 0 when there is none, to the own all-time
    // count: 40 Flickr views and 0 own views give 40.
    int64_t flickr = p.FlickrViewCount.value_or(0);
    key("view_stats");
    out += fmt::format(
        "{{\"today\":{},\"week\":{},\"month\":{},\"year\":{},\"all_time\":{},"
        "\"flickr_all_time\":{},\"combined_all_time\":{}}}",
        stats->Today, stats->Week, stats->Month, stats->Year, stats->AllTime, flickr,
        flickr + stats->AllTime);
  }
  out.push_back('}');
}

nlohmann::ordered_json toPhotoDTO(const photos::Photo& p, const photos::Storer& store,
                                  const std::optional<views::Stats>& stats) {
  std::string text;
  AppendPhotoDTO(text, p, store, stats);
  // Parsing the finished text keeps member order in ordered_json, at the cost of a second pass
  // over the text.
  return nlohmann::ordered_json::parse(text);
}

}  // namespace vt::http
