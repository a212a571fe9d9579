/*
 * Builds and stores the lower-cased text that photo search matches. Lower walks a string with its
 * own UTF-8 decoder, folds ASCII directly and other code points through towlower_l in a C.UTF-8
 * locale, and re-encodes each one. Build joins the folded title, description, tags and people with
 * spaces. RebuildTx splits the ids into batches of kBatch; for each batch it reads titles and
 * descriptions, then tag and person names ordered by name, and writes Build's result back per
 * photo, all inside the caller's transaction.
 */
#include "searchtext/searchtext.h"

#include <clocale>
#include <cwctype>
#include <map>

namespace vt::searchtext {
namespace {

// Each batch binds its ids as one placeholder list in three queries, so this caps the parameters
// bound per statement.
constexpr size_t kBatch = 500;

locale_t Utf8Locale() {
  // Created on first use and then shared by every call.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 if invalid.
size_t Decode(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
  // gives 3, 11110xxx gives 4. A continuation byte, a byte of 0xF8 or above, or a sequence running
  // past the end is invalid.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Each following byte must be 10xxxxxx; its low six bits are appended. For "é" = C3 A9: the
    // lead gives len 2 and cp 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    if ((cc >> 6) != 2) return 0;
    cp = (cp << 6) | (cc & 0x3f);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below kMin[2] = 0x80), values past U+10FFFF and
  // UTF-16 surrogates.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

// Writes cp as 1 to 4 bytes chosen by its range; U+00E9 gives C3 A9.
void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

struct Texts {
  std::string title, description;
  std::vector<std::string> tags, people;
};

// All three queries reuse one placeholder list and bind the same ids, so each returns only this
// batch's rows.
Result<> RebuildBatch(db::Tx& tx, const std::vector<int64_t>& ids) {
  const std::string in = Placeholders(ids.size());
  auto bind_all = [&](db::Stmt& stmt) -> Result<> {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (int rc = sqlite3_bind_int64(stmt.raw(), static_cast<int>(i + 1), ids[i]);
          rc != SQLITE_OK) {
        return tx.LastError(rc);
      }
    }
    return {};
  };
  std::map<int64_t, Texts> found;
  {
    VT_ASSIGN_OR_RETURN(db::Stmt stmt,
                        tx.Prepare("SELECT id, title, description FROM photos WHERE id IN " + in));
    VT_TRY(bind_all(stmt));
    while (true) {
      VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
      if (!row) break;
      // Only ids that have a photo row enter found, so missing ids get no UPDATE, and an id
      // repeated in a batch is written once.
      Texts& t = found[stmt.Int64(0)];
      t.title = stmt.Text(1);
      t.description = stmt.Text(2);
    }
  }
  // list points to a Texts member, so one loop fills either tags or people. Rows for photos not in
  // found are skipped, and rows arrive ordered by name, so each list ends up sorted.
  auto collect = [&](const std::string& sql, std::vector<std::string> Texts::*list) -> Result<> {
    VT_ASSIGN_OR_RETURN(db::Stmt stmt, tx.Prepare(sql));
    VT_TRY(bind_all(stmt));
    while (true) {
      VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
      if (!row) return {};
      auto it = found.find(stmt.Int64(0));
      if (it != found.end()) (it->second.*list).push_back(stmt.Text(1));
    }
  };
  VT_TRY(
      collect("SELECT pt.photo_id, t.name FROM photo_tags pt JOIN tags t ON t.id = pt.tag_id "
              "WHERE pt.photo_id IN " +
                  in + " ORDER BY t.name",
              &Texts::tags));
  VT_TRY(
      collect("SELECT pp.photo_id, pe.name FROM photo_people pp JOIN people pe ON pe.id = "
              "pp.person_id WHERE pp.photo_id IN " +
                  in + " ORDER BY pe.name",
              &Texts::people));
  // One UPDATE per found photo, in id order since found is a std::map.
  for (const auto& [id, t] : found) {
    VT_TRY(tx.Exec("UPDATE photos SET search_text = ? WHERE id = ?",
                   Build(t.title, t.description, t.tags, t.people), id));
  }
  return {};
}

}  // namespace

std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = Decode(s, i, cp);
    // Copies the bad byte and resumes at the next one, so one invalid byte costs only itself.
    if (len == 0) {  // not UTF-8: keep the byte
      out.push_back(s[i]);
      ++i;
      continue;
    }
    if (cp < 0x80) {
      // ASCII is folded without the locale: 'A'..'Z' plus 32.
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else {
      // towlower_l maps one code point to one under the C.UTF-8 locale; the result is re-encoded,
      // and its byte length may differ from the input's.
      Encode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), Utf8Locale())), out);
    }
    i += len;
  }
  return out;
}

std::string Build(std::string_view title, std::string_view description,
                  const std::vector<std::string>& tags, const std::vector<std::string>& people) {
  // Title and description are always separated by a space, so an empty description leaves two
  // spaces and all-empty input gives " ". Each tag and person adds its own leading space.
  std::string out = Lower(title);
  out += ' ';
  out += Lower(description);
  for (const auto& t : tags) (out += ' ') += Lower(t);
  for (const auto& p : people) (out += ' ') += Lower(p);
  return out;
}

std::string Placeholders(size_t n) {
  std::string out = "(";
  // n = 3 gives "(?,?,?)"; n = 0 gives "()".
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out + ")";
}

Result<> RebuildTx(const Context& ctx, db::Tx& tx, const std::vector<int64_t>& ids) {
  (void)ctx;
  // 1200 ids run as [0,500), [500,1000) and [1000,1200); an empty list runs no batch.
  for (size_t start = 0; start < ids.size(); start += kBatch) {
    std::vector<int64_t> batch(
        ids.begin() + static_cast<std::ptrdiff_t>(start),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + kBatch)));
    VT_TRY(RebuildBatch(tx, batch));
  }
  return {};
}

}  // namespace vt::searchtext
