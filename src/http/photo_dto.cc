#include "http/photo_dto.h"

#include "base/timefmt.h"

namespace vt::http {

nlohmann::ordered_json toPhotoDTO(const photos::Photo& p, const photos::Storer& store,
                                  const std::optional<views::Stats>& stats) {
  nlohmann::ordered_json j;
  j["id"] = p.ID;
  j["title"] = p.Title;
  j["description"] = p.Description;
  j["taken_at"] = FormatAPITime(p.TakenAt);
  j["privacy"] = p.Privacy;
  j["galleryable"] = p.Galleryable;
  j["width"] = p.Width;
  j["height"] = p.Height;
  auto text = [&](const char* name, const std::string& v) {
    if (!v.empty()) j[name] = v;
  };
  text("camera_make", p.CameraMake);
  text("camera_model", p.CameraModel);
  text("lens", p.Lens);
  text("focal_length", p.FocalLength);
  text("aperture", p.Aperture);
  text("shutter_speed", p.ShutterSpeed);
  if (p.ISO != 0) j["iso"] = p.ISO;
  if (p.Lat) j["lat"] = *p.Lat;
  if (p.Lon) j["lon"] = *p.Lon;
  if (p.FlickrViewCount) j["flickr_view_count"] = *p.FlickrViewCount;
  if (p.FlickrFaveCount) j["flickr_fave_count"] = *p.FlickrFaveCount;
  if (p.FlickrCommentCount) j["flickr_comment_count"] = *p.FlickrCommentCount;
  text("safety", p.Safety);
  j["rotation"] = p.Rotation;
  text("license", p.License);
  j["tags"] = nlohmann::ordered_json::array();
  for (const auto& t : p.Tags) j["tags"].push_back(t);
  j["people"] = nlohmann::ordered_json::array();
  for (const auto& person : p.People)
    j["people"].push_back({{"id", person.ID}, {"name", person.Name}});
  j["albums"] = nlohmann::ordered_json::array();
  for (const auto& a : p.Albums) j["albums"].push_back({{"id", a.ID}, {"title", a.Title}});
  nlohmann::ordered_json urls;
  for (storage::Size size : storage::kAllSizes) {
    urls[std::string(size)] = photos::ImageURL(store, p, size);
  }
  j["urls"] = std::move(urls);
  if (stats) {
    int64_t flickr = p.FlickrViewCount.value_or(0);
    j["view_stats"] = {{"today", stats->Today},
                       {"week", stats->Week},
                       {"month", stats->Month},
                       {"year", stats->Year},
                       {"all_time", stats->AllTime},
                       {"flickr_all_time", flickr},
                       {"combined_all_time", flickr + stats->AllTime}};
  }
  return j;
}

}  // namespace vt::http
