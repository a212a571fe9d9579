/*
 * Checks ParseMultipart on one well-formed upload holding a text field and a binary file. It also
 * checks a set of bodies that are each broken in one way, and every one of those must fail with
 * kErrBadMultipart.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

namespace vt::http {
namespace {

// Builds a bare request with only the Content-Type header and a body, the two inputs
// ParseMultipart reads.
Request Form(std::string content_type, std::string body) {
  Request r;
  r.headers["Content-Type"] = std::move(content_type);
  r.body = std::move(body);
  return r;
}

TEST(MultipartTest, ParsesFieldsAndFiles) {
  // File data holding a NUL, a 0xff byte and a line that looks like a delimiter for another
  // boundary; it must come back byte for byte.
  std::string binary("\x00\xff\r\n--not-the-boundary\r\n", 26);
  Request r = Form("multipart/form-data; boundary=\"XyZ\"",
                   "preamble\r\n--XyZ\r\n"
                   "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
                   "Sunset\r\n--XyZ\r\n"
                   "content-disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".jpg\"\r\n"
                   "Content-Type: image/jpeg\r\n\r\n" +
                       binary + "\r\n--XyZ--\r\nepilogue");
  auto parts = ParseMultipart(r);
  ASSERT_TRUE(parts) << parts.error().Message();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "title");
  EXPECT_EQ((*parts)[0].data, "Sunset");
  EXPECT_EQ((*parts)[0].filename, "");
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].filename, "a \"b\".jpg");
  EXPECT_EQ((*parts)[1].content_type, "image/jpeg");
  EXPECT_EQ((*parts)[1].data, binary);
}

TEST(MultipartTest, RejectsMalformedForms) {
  // In order: a type that is not multipart, no boundary parameter, no delimiter in the body, a
  // part with no closing delimiter, a part without Content-Disposition, and a header line without
  // a colon.
  const std::pair<const char*, const char*> cases[] = {
      {"application/json", "{}"},
      {"multipart/form-data", "--x\r\n"},
      {"multipart/form-data; boundary=x", "no delimiter here"},
      {"multipart/form-data; boundary=x",
       "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated"},
      {"multipart/form-data; boundary=x", "--x\r\nContent-Type: text/plain\r\n\r\nv\r\n--x--"},
      {"multipart/form-data; boundary=x", "--x\r\nbroken header\r\n\r\nv\r\n--x--"},
  };
  for (const auto& [ct, body] : cases) {
    auto r = ParseMultipart(Form(ct, body));
    ASSERT_FALSE(r) << ct << " / " << body;
    EXPECT_TRUE(r.error().Is(kErrBadMultipart));
  }
}

}  // namespace
}  // namespace vt::http
