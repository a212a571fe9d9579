#include "storage/s3.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <chrono>
#include <sstream>

#include "base/crypto.h"
#include "base/encoding.h"

namespace vt::storage {
namespace {

namespace pt = boost::property_tree;

constexpr std::string_view kB2Suffix = "backblazeb2.com";
constexpr std::string_view kR2Suffix = "r2.cloudflarestorage.com";

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

Result<pt::ptree> ParseXML(const std::string& text) {
  try {
    std::istringstream in(text);
    pt::ptree tree;
    pt::read_xml(in, tree);
    return tree;
  } catch (const std::exception& e) {
    return Errorf("malformed XML: {}", e.what());
  }
}

// A short, printable excerpt of an unexpected answer.
std::string Excerpt(std::string_view body) {
  std::string out;
  for (char c : body.substr(0, 200)) {
    out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
  }
  return out;
}

const std::string kEmptySha256 = HexEncode(Sha256Sum(""));

}  // namespace

std::string SigningRegionForEndpoint(std::string_view endpoint, std::string_view region) {
  std::string e(TrimSpace(endpoint));
  std::transform(e.begin(), e.end(), e.begin(), ::tolower);
  if (e.find(kB2Suffix) != std::string::npos) return "us-east-1";
  if (e.find(kR2Suffix) != std::string::npos) return "auto";
  std::string_view r = TrimSpace(region);
  return r.empty() ? "us-east-1" : std::string(r);
}

Result<Endpoint> ParseEndpoint(std::string_view text, std::string_view region) {
  std::string_view t = TrimSpace(text);
  std::string fallback;
  if (t.empty()) {
    fallback = fmt::format("https://s3.{}.amazonaws.com", SigningRegionForEndpoint("", region));
    t = fallback;
  }
  auto bad = [&] {
    return Errorf("invalid endpoint \"{}\": want http(s)://host[:port][/path]", t);
  };
  size_t sep = t.find("://");
  if (sep == std::string_view::npos) return bad();
  Endpoint ep;
  ep.scheme = std::string(t.substr(0, sep));
  std::transform(ep.scheme.begin(), ep.scheme.end(), ep.scheme.begin(), ::tolower);
  if (ep.scheme != "http" && ep.scheme != "https") return bad();
  std::string_view rest = t.substr(sep + 3);
  size_t slash = rest.find('/');
  ep.authority = std::string(rest.substr(0, slash));
  if (ep.authority.empty() || ep.authority.find_first_of("@?# ") != std::string::npos) return bad();
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash);
    if (path.find_first_of("?#") != std::string_view::npos) return bad();
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    ep.base_path = std::string(path);
  }
  // A default port is left out of the Host header by HTTP clients; do the
  // same so that the signed Host matches the sent one.
  if ((ep.scheme == "http" && ep.authority.ends_with(":80")) ||
      (ep.scheme == "https" && ep.authority.ends_with(":443"))) {
    ep.authority.erase(ep.authority.rfind(':'));
  }
  return ep;
}

S3Bucket::S3Bucket(httpclient::Client& http, Endpoint endpoint, SigningKey key, std::string bucket)
    : http_(http),
      endpoint_(std::move(endpoint)),
      key_(std::move(key)),
      bucket_(std::move(bucket)) {}

httpclient::Request S3Bucket::Build(std::string method, std::string_view key,
                                    std::vector<std::pair<std::string, std::string>> query,
                                    std::vector<httpclient::Header> headers,
                                    std::string payload_sha256_hex) const {
  SignInput in;
  in.method = method;
  in.host = endpoint_.authority;
  in.canonical_uri = URIEncode(endpoint_.base_path, true) + "/" + URIEncode(bucket_, false);
  if (!key.empty() || query.empty()) in.canonical_uri += "/" + URIEncode(key, true);
  in.canonical_query = CanonicalQuery(std::move(query));
  in.headers = std::move(headers);
  in.payload_sha256_hex = std::move(payload_sha256_hex);

  httpclient::Request req;
  req.method = std::move(method);
  req.url = endpoint_.scheme + "://" + endpoint_.authority + in.canonical_uri;
  if (!in.canonical_query.empty()) req.url += "?" + in.canonical_query;
  req.headers = SignV4(in, key_, std::chrono::system_clock::now());
  return req;
}

httpclient::Request S3Bucket::PutRequest(std::string_view key, std::string_view body,
                                         std::string_view content_type) const {
  std::vector<httpclient::Header> headers;
  if (!content_type.empty()) headers.push_back({"Content-Type", std::string(content_type)});
  httpclient::Request req = Build("PUT", key, {}, std::move(headers), HexEncode(Sha256Sum(body)));
  req.body = body;
  return req;
}

httpclient::Request S3Bucket::DeleteRequest(std::string_view key) const {
  return Build("DELETE", key, {}, {}, kEmptySha256);
}

Result<httpclient::Response> S3Bucket::Judge(Result<httpclient::Response> outcome) {
  if (!outcome) return outcome;
  const int status = outcome->status;
  if (status >= 200 && status < 300) return outcome;
  std::string code, message;
  if (!outcome->body.empty()) {
    if (auto tree = ParseXML(outcome->body)) {
      code = tree->get<std::string>("Error.Code", "");
      message = tree->get<std::string>("Error.Message", "");
    }
  }
  std::string text;
  if (!code.empty()) {
    text = message.empty() ? fmt::format("HTTP {} {}", status, code)
                           : fmt::format("HTTP {} {}: {}", status, code, message);
  } else if (!outcome->body.empty()) {
    text = fmt::format("HTTP {}: unexpected answer: {}", status, Excerpt(outcome->body));
  } else {
    text = fmt::format("HTTP {}", status);
  }
  return Error::WithDetail(std::move(text), std::make_shared<S3ErrorDetail>(status, code));
}

Result<> S3Bucket::Put(const Context& ctx, std::string_view key, std::string_view body,
                       std::string_view content_type) const {
  VT_TRY(Judge(http_.Do(ctx, PutRequest(key, body, content_type))));
  return {};
}

Result<> S3Bucket::PutFile(const Context& ctx, std::string_view key, std::FILE* file,
                           std::string_view content_type) const {
  long start = std::ftell(file);
  if (start < 0) return Errorf("read file: cannot tell position");
  Sha256 hash;
  int64_t size = 0;
  std::string buf(1 << 16, '\0');
  while (size_t n = std::fread(buf.data(), 1, buf.size(), file)) {
    hash.Update(std::string_view(buf.data(), n));
    size += static_cast<int64_t>(n);
  }
  if (std::ferror(file)) return Errorf("read file: I/O error");
  if (std::fseek(file, start, SEEK_SET) != 0) return Errorf("read file: cannot rewind");

  std::vector<httpclient::Header> headers;
  if (!content_type.empty()) headers.push_back({"Content-Type", std::string(content_type)});
  httpclient::Request req = Build("PUT", key, {}, std::move(headers), HexEncode(hash.Final()));
  req.body_file = file;
  req.body_size = size;
  VT_TRY(Judge(http_.Do(ctx, req)));
  return {};
}

Result<S3Object> S3Bucket::Get(const Context& ctx, std::string_view key) const {
  VT_ASSIGN_OR_RETURN(httpclient::Response resp,
                      Judge(http_.Do(ctx, Build("GET", key, {}, {}, kEmptySha256))));
  S3Object obj;
  if (const std::string* ct = resp.Find("content-type")) obj.content_type = *ct;
  obj.body = std::move(resp.body);
  return obj;
}

Result<> S3Bucket::Delete(const Context& ctx, std::string_view key) const {
  VT_TRY(Judge(http_.Do(ctx, DeleteRequest(key))));
  return {};
}

Result<ListPage> S3Bucket::List(const Context& ctx, std::string_view prefix,
                                std::string_view continuation_token) const {
  std::vector<std::pair<std::string, std::string>> query = {{"list-type", "2"},
                                                            {"prefix", std::string(prefix)}};
  if (!continuation_token.empty()) {
    query.emplace_back("continuation-token", std::string(continuation_token));
  }
  VT_ASSIGN_OR_RETURN(httpclient::Response resp,
                      Judge(http_.Do(ctx, Build("GET", "", std::move(query), {}, kEmptySha256))));
  VT_ASSIGN_OR_WRAP(pt::ptree tree, ParseXML(resp.body), "list objects");
  auto result = tree.get_child_optional("ListBucketResult");
  if (!result) return Errorf("list objects: answer has no ListBucketResult");
  ListPage page;
  for (const auto& [name, child] : *result) {
    if (name != "Contents") continue;
    std::string key = child.get<std::string>("Key", "");
    if (!key.empty()) page.keys.push_back(std::move(key));
  }
  page.truncated = result->get<std::string>("IsTruncated", "false") == "true";
  page.next_token = result->get<std::string>("NextContinuationToken", "");
  if (page.truncated && page.next_token.empty()) {
    return Errorf("list objects: truncated answer without a continuation token");
  }
  return page;
}

}  // namespace vt::storage
