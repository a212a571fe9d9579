// The API form of a photo, sent by every handler that answers with photos.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "photos/photos.h"
#include "views/views.h"

namespace vt::http {

// Appends the photo's record as JSON text; "view_stats" is added only when
// stats are given (the single-photo answer).
void AppendPhotoDTO(std::string& out, const photos::Photo& p, const photos::Storer& store,
                    const std::optional<views::Stats>& stats = std::nullopt);

// The same record as a JSON value, for embedding in other answers.
nlohmann::ordered_json toPhotoDTO(const photos::Photo& p, const photos::Storer& store,
                                  const std::optional<views::Stats>& stats = std::nullopt);

}  // namespace vt::http
