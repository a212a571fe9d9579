/*
 * Tests the error chain: Parse, LoadUser and Outer stack one failure through VT_ASSIGN_OR_WRAP and
 * VT_TRY_CTX, and the cases check the built message, identity-based Is(), Cause(), JoinErrors,
 * WrapWithMessage, As<T>() and fmt output.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

const Error kErrSentinel = Error::New("thing not found");
const Error kErrOther = Error::New("thing not found");  // same text, different identity

struct CodeDetail : Error::Detail {
  explicit CodeDetail(int c) : code(c) {}
  int code;
};

Result<int> Parse(bool ok) {
  // The sentinel converts implicitly to a failed Result<int>, so the chain starts at kErrSentinel
  // itself.
  if (!ok) return kErrSentinel;
  return 42;
}

Result<> LoadUser(bool ok) {
  // On failure the error becomes "parse id: thing not found"; on success v is 42, so the Errorf
  // branch never runs here.
  VT_ASSIGN_OR_WRAP(int v, Parse(ok), "parse id");
  if (v != 42) return Errorf("unexpected {}", v);
  return {};
}

Result<> Outer(bool ok) {
  // Adds the outermost layer; Cause() of the result is the "parse id" layer.
  VT_TRY_CTX(LoadUser(ok), "load admin user");
  return {};
}

Result<std::string> Assign(bool ok) {
  VT_ASSIGN_OR_RETURN(int v, Parse(ok));
  return std::to_string(v);
}

TEST(ErrorTest, WrappingBuildsMessageAndKeepsSentinelIdentity) {
  Result<> r = Outer(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "load admin user: parse id: thing not found");
  EXPECT_TRUE(r.error().Is(kErrSentinel));
  EXPECT_FALSE(r.error().Is(kErrOther)) << "identity, not text, decides";
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Message(), "parse id: thing not found");
}

TEST(ErrorTest, SuccessPropagatesThroughMacros) {
  EXPECT_TRUE(Outer(true));
  auto s = Assign(true);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "42");
  auto f = Assign(false);
  ASSERT_FALSE(f);
  // operator== compares identity, so this holds only if the macro returned the sentinel itself,
  // not a wrapped error.
  EXPECT_EQ(f.error(), kErrSentinel) << "VT_ASSIGN_OR_RETURN passes the error on unchanged";
}

TEST(ErrorTest, JoinErrorsListsEveryMessageAndKeepsTheFirstChain) {
  // Only the first error's chain is kept as cause, which is why Is(kErrSentinel) holds; the second
  // adds only its text.
  Error joined = JoinErrors({Error::Wrap(kErrSentinel, "delete a"), Error::New("delete b")});
  EXPECT_EQ(joined.Message(), "delete a: thing not found\ndelete b");
  EXPECT_TRUE(joined.Is(kErrSentinel));
  EXPECT_EQ(JoinErrors({Error::New("only")}).Message(), "only");
}

TEST(ErrorTest, WrapWithMessagePlacesCauseFreely) {
  Error e = Error::WrapWithMessage(kErrSentinel, fmt::format("{}: {}", kErrSentinel, 7));
  EXPECT_EQ(e.Message(), "thing not found: 7");
  EXPECT_TRUE(e.Is(kErrSentinel));
}

TEST(ErrorTest, DetailIsFoundAnywhereInChain) {
  // kErrOther is the cause here, so after Wrapf both the detail (code 5) and kErrOther are
  // reachable from outer.
  Error inner = Error::WithDetail("cleanup failed", std::make_shared<CodeDetail>(5), &kErrOther);
  Error outer = Wrapf(inner, "delete photo {}", 3);
  ASSERT_NE(outer.As<CodeDetail>(), nullptr);
  EXPECT_EQ(outer.As<CodeDetail>()->code, 5);
  EXPECT_TRUE(outer.Is(kErrOther));
  EXPECT_EQ(Error::New("plain").As<CodeDetail>(), nullptr);
}

TEST(ErrorTest, FormatsWithFmt) {
  EXPECT_EQ(fmt::format("db: {}", Error::Wrap(kErrSentinel, "open")), "db: open: thing not found");
}

}  // namespace
}  // namespace vt
