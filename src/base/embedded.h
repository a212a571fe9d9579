// A file compiled into the program (see vt_embed_text in cmake/vt.cmake).
#pragma once

#include <string_view>

namespace vt {

struct EmbeddedFile {
  std::string_view name;  // base name, e.g. "001_init.sql"
  std::string_view text;
};

}  // namespace vt
