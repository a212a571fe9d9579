/*
 * Converts between time points and fixed text forms: Split turns seconds into calendar fields with
 * no time zone applied for the three formatters, and Parse checks one fixed-width pattern
 * character by character before building a time point, with ParseDBTime and ParseAPITime choosing
 * its separator and suffix. Parse failures keep kErrBadTimestamp in their chain.
 */
#include "base/timefmt.h"

#include <fmt/format.h>

#include <charconv>

namespace vt {
namespace {

using namespace std::chrono;

struct Parts {
  int year;
  unsigned month, day, hour, minute, second;
};

Parts Split(SysSeconds secs) {
  // floor rounds toward earlier days, so for times before the epoch secs - day still lies within
  // one day and hh_mm_ss sees no negative value.
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return Parts{static_cast<int>(ymd.year()),
               static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),
               static_cast<unsigned>(hms.hours().count()),
               static_cast<unsigned>(hms.minutes().count()),
               static_cast<unsigned>(hms.seconds().count())};
}

bool Digits(std::string_view s, size_t pos, size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// Parses "YYYY-MM-DD?HH:MM:SS" followed by suffix, where ? is sep.
Result<SysSeconds> Parse(std::string_view text, char sep, std::string_view suffix) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // 19 is the length of "YYYY-MM-DD HH:MM:SS"; && stops at the first failed check, so no later
  // index is read once the length is wrong.
  bool ok = text.size() == 19 + suffix.size() && Digits(text, 0, 4, y) && text[4] == '-' &&
            Digits(text, 5, 2, mo) && text[7] == '-' && Digits(text, 8, 2, d) && text[10] == sep &&
            Digits(text, 11, 2, h) && text[13] == ':' && Digits(text, 14, 2, mi) &&
            text[16] == ':' && Digits(text, 17, 2, s) && text.substr(19) == suffix;
  // Built even when ok is false; its validity matters only when ok holds.
  year_month_day ymd{year{static_cast<int>(y)}, month{mo}, day{d}};
  // ymd.ok() rejects impossible dates such as February 30; a seconds value of 60 is refused, so
  // leap seconds never parse.
  if (!ok || !ymd.ok() || h > 23 || mi > 59 || s > 59) {
    // The message quotes the input instead of the sentinel's text, while Is(kErrBadTimestamp)
    // still matches.
    return Error::WrapWithMessage(kErrBadTimestamp, fmt::format("invalid timestamp \"{}\"", text));
  }
  return SysSeconds{sys_days{ymd} + hours{h} + minutes{mi} + seconds{s}};
}

}  // namespace

std::string FormatDBTime(SysSeconds t) {
  Parts p = Split(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.year, p.month, p.day, p.hour,
                     p.minute, p.second);
}

std::string FormatAPITime(SysSeconds t) {
  Parts p = Split(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", p.year, p.month, p.day, p.hour,
                     p.minute, p.second);
}

std::string FormatUTCDate(SysSeconds t) {
  Parts p = Split(t);
  return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

Result<SysSeconds> ParseDBTime(std::string_view text) { return Parse(text, ' ', ""); }
Result<SysSeconds> ParseAPITime(std::string_view text) { return Parse(text, 'T', "Z"); }

// A parse failure is passed on unchanged, so callers see the same error as from ParseDBTime.
Result<std::string> DBTimeToAPI(std::string_view db_text) {
  VT_ASSIGN_OR_RETURN(SysSeconds t, ParseDBTime(db_text));
  return FormatAPITime(t);
}

}  // namespace vt
