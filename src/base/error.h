// The project's one error type and the Result that carries it.
//
// Errors are values. An Error is an immutable, cheaply copyable handle to a
// chain: its own message plus an optional cause. Every layer that passes an
// error on wraps it with a short lower-case context, so the final message
// reads "load admin user: open db: disk I/O error", while callers can still
// ask whether a given sentinel is anywhere in the chain with Is().
//
// Sentinels are ordinary Errors created once and compared by identity, not
// by text:
//
//   inline const vt::Error kErrPhotoNotFound = vt::Error::New("photo not found");
//   ...
//   if (err.Is(kErrPhotoNotFound)) ...
//
// Errors that must carry data (beyond their text) attach a Detail; As<T>()
// finds the first Detail of type T in the chain.
//
// Thread safety: Error is immutable; copies may be shared between threads.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vt {

class Error {
 public:
  // Data attached to an error, found again with As<T>().
  struct Detail {
    virtual ~Detail() = default;
  };

  // A new error with its own identity. Use it for sentinels and for leaf
  // errors that nobody needs to test for.
  static Error New(std::string message);

  // "context: <cause's message>", keeping cause in the chain.
  static Error Wrap(const Error& cause, std::string_view context);

  // An error whose whole message is given by the caller (for formats that
  // place the cause's text elsewhere than at the end, such as "%w: %d"),
  // keeping cause in the chain.
  static Error WrapWithMessage(const Error& cause, std::string message);

  // A new error carrying detail; cause may be null.
  static Error WithDetail(std::string message, std::shared_ptr<const Detail> detail,
                          const Error* cause = nullptr);

  // The full text of the chain.
  const std::string& Message() const;
  const char* c_str() const { return Message().c_str(); }

  // Whether target (by identity) is this error or any error in its chain.
  bool Is(const Error& target) const;

  // The first Detail of type T in the chain, or null.
  template <class T>
  const T* As() const;

  // The directly wrapped cause, or null for a leaf error. The pointer stays
  // valid as long as this Error (or a copy) lives.
  const Error* Cause() const;

  // Identity: true only for copies of the same error value.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

struct Error::Node {
  std::string message;
  std::optional<Error> cause;
  std::shared_ptr<const Detail> detail;
};

inline const std::string& Error::Message() const { return node_->message; }
inline const Error* Error::Cause() const { return node_->cause ? &*node_->cause : nullptr; }

template <class T>
const T* Error::As() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (const T* d = dynamic_cast<const T*>(e->node_->detail.get())) return d;
  }
  return nullptr;
}

// Formats a new leaf error.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::New(fmt::format(format, std::forward<Args>(args)...));
}

// Wraps cause with a formatted context: "<context>: <cause>".
template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::Wrap(cause, fmt::format(format, std::forward<Args>(args)...));
}

// Several failures as one error: their messages one per line, the first
// failure kept as the cause (so Is() and As<T>() see its chain). errs must
// not be empty.
Error JoinErrors(const std::vector<Error>& errs);

// Result<T> is either a T or an Error; Result<> (T = void) is success or an
// Error. An Error converts implicitly to a failed Result, so functions simply
// `return err;`.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result(const Error& e) : Base(std::unexpect, e) {}        // NOLINT(google-explicit-constructor)
  Result(Error&& e) : Base(std::unexpect, std::move(e)) {}  // NOLINT
};

// The error of a failed Result wrapped with context, for call sites that want
// to add context without the macros below.
template <class T>
Error WrapResult(const Result<T>& r, std::string_view context) {
  return Error::Wrap(r.error(), context);
}

}  // namespace vt

template <>
struct fmt::formatter<vt::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vt::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};

// Propagation macros. Each evaluates expr (a Result) once; on failure the
// enclosing function (which must return some Result) returns the error.
//
//   VT_TRY(db.Exec(...));                         // Result<> or any Result<T>
//   VT_TRY_CTX(db.Exec(...), "insert photo");     // error becomes "insert photo: <cause>"
//   VT_ASSIGN_OR_RETURN(auto conn, pool.Acquire(ctx));
//   VT_ASSIGN_OR_WRAP(Photo p, Get(id), "load photo");
//
// The context argument of the _CTX/_WRAP forms is anything convertible to
// std::string_view, evaluated only on failure.
#define VT_CONCAT_INNER_(a, b) a##b
#define VT_CONCAT_(a, b) VT_CONCAT_INNER_(a, b)

#define VT_TRY(expr)                                               \
  do {                                                             \
    auto&& vt_try_result_ = (expr);                                \
    if (!vt_try_result_) return std::move(vt_try_result_).error(); \
  } while (0)

#define VT_TRY_CTX(expr, context)                                                   \
  do {                                                                              \
    auto&& vt_try_result_ = (expr);                                                 \
    if (!vt_try_result_) return ::vt::Error::Wrap(vt_try_result_.error(), context); \
  } while (0)

#define VT_ASSIGN_OR_RETURN(lhs, expr) \
  VT_ASSIGN_OR_RETURN_IMPL_(VT_CONCAT_(vt_assign_result_, __LINE__), lhs, expr)
#define VT_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp) return std::move(tmp).error();        \
  lhs = std::move(*tmp)

#define VT_ASSIGN_OR_WRAP(lhs, expr, context) \
  VT_ASSIGN_OR_WRAP_IMPL_(VT_CONCAT_(vt_assign_result_, __LINE__), lhs, expr, context)
#define VT_ASSIGN_OR_WRAP_IMPL_(tmp, lhs, expr, context)    \
  auto tmp = (expr);                                        \
  if (!tmp) return ::vt::Error::Wrap(tmp.error(), context); \
  lhs = std::move(*tmp)
