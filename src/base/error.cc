/*
 * Builds errors as immutable shared nodes, each linked to an optional cause. Wrap prefixes the
 * cause's message with context and ": ", while WrapWithMessage and WithDetail replace the message
 * outright. Is walks the cause chain comparing node pointers, so identity decides a match, not
 * text: a sentinel matches only itself or an error that wraps it.
 */
#include "base/error.h"

namespace vt {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::nullopt, nullptr}));
}

Error Error::Wrap(const Error& cause, std::string_view context) {
  std::string message;
  message.reserve(context.size() + 2 + cause.Message().size());
  message.append(context).append(": ").append(cause.Message());
  return Error(std::make_shared<const Node>(Node{std::move(message), cause, nullptr}));
}

Error Error::WrapWithMessage(const Error& cause, std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), cause, nullptr}));
}

Error Error::WithDetail(std::string message, std::shared_ptr<const Detail> detail,
                        const Error* cause) {
  std::optional<Error> c;
  if (cause != nullptr) c = *cause;
  return Error(
      std::make_shared<const Node>(Node{std::move(message), std::move(c), std::move(detail)}));
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

Error JoinErrors(const std::vector<Error>& errs) {
  std::string text;
  for (const Error& e : errs) {
    if (!text.empty()) text += '\n';
    text += e.Message();
  }
  // The messages are joined one per line, and only the first error becomes the cause, so Is sees
  // only its chain; errs must not be empty, because front() is called on it.
  return Error::WrapWithMessage(errs.front(), text);
}

}  // namespace vt
