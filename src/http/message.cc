/*
 * Request and response helpers for the HTTP layer: case-insensitive header comparison, cookie and
 * query lookup, header setting on responses, and parsing a request target into a decoded path and
 * query map. ParseTarget has to run on a request before its path or Query hold anything useful.
 */
#include "http/message.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cctype>

namespace vt::http {

// Compares by ASCII lower case; two names are equal when neither is less, e.g. "Content-Type" and
// "content-type".
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

const std::string* Request::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

// A missing parameter and an empty one both give an empty string.
std::string Request::Query(std::string_view name) const {
  auto it = query.find(std::string(name));
  return it == query.end() ? std::string() : it->second;
}

// Splits the Cookie header on ';', strips leading spaces and returns the first pair whose name
// matches exactly, case included; one pair of surrounding double quotes is removed and nothing is
// percent-decoded.
std::string Request::Cookie(std::string_view name) const {
  const std::string* h = Header("Cookie");
  if (h == nullptr) return {};
  std::string_view rest = *h;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
    std::string_view value = part.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

// Removes every header of that name, compared without case, then appends the new one at the end;
// Add keeps duplicates where a header needs several values.
void Response::Set(std::string name, std::string value) {
  CaseLess less;
  std::erase_if(headers,
                [&](const auto& h) { return !less(h.first, name) && !less(name, h.first); });
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::Add(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

// Returns the first header whose name matches without case, or null.
const std::string* Response::Find(std::string_view name) const {
  CaseLess less;
  for (const auto& h : headers) {
    if (!less(h.first, name) && !less(name, h.first)) return &h.second;
  }
  return nullptr;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after '%', otherwise the '%' is copied as it is, e.g. "%zz"
    // and a final "%4" stay literal.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

}  // namespace

void ParseTarget(Request& r) {
  std::string_view t = r.target;
  size_t q = t.find('?');
  // The path is decoded without turning '+' into a space, e.g. "/a+b%20c" becomes "/a+b c"; query
  // keys and values do convert '+'.
  r.path = PercentDecode(t.substr(0, q), false);
  if (q == std::string_view::npos) return;
  std::string_view rest = t.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Empty pairs from "&&" are skipped, and a key without '=' gets an empty value.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    r.query.emplace(PercentDecode(pair.substr(0, eq), true),
                    eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1), true));
  }
}

std::string_view ReasonPhrase(int status) {
  // Beast maps the status number to its standard reason phrase.
  auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::string_view(text.data(), text.size());
}

}  // namespace vt::http
