// The API form of a photo, sent by every handler that answers with photos.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "photos/photos.h"
#include "views/views.h"

namespace vt::http {

// "view_stats" is added only when stats are given (the single-photo answer).
nlohmann::ordered_json toPhotoDTO(const photos::Photo& p, const photos::Storer& store,
                                  const std::optional<views::Stats>& stats = std::nullopt);

}  // namespace vt::http
