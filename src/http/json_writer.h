// Appending JSON text directly to a string, for the large, hot answers
// (photo lists) where building a document tree first costs more than the
// database work.
#pragma once

#include <string>
#include <string_view>

namespace vt::http {

// A JSON string literal: quotes, escapes for quote, backslash and control
// characters; bytes that are not UTF-8 become U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace vt::http
