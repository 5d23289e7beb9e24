#include "base/error.h"

#include <system_error>

namespace base {

Error Error::New(std::string text) {
  return Error(std::make_shared<ErrorNode>(std::move(text),
                                           std::vector<std::shared_ptr<const ErrorNode>>{}));
}

Error Error::Join(std::vector<Error> errors) {
  std::string text;
  std::vector<std::shared_ptr<const ErrorNode>> causes;
  causes.reserve(errors.size());
  for (const auto& e : errors) {
    if (!text.empty()) text += "; ";
    text += e.Text();
    causes.push_back(e.NodePtr());
  }
  return Error(std::make_shared<ErrorNode>(std::move(text), std::move(causes)));
}

namespace detail {
Error errnoError(int err, std::string context) {
  // The generic category's text is strerror's, without strerror's shared buffer.
  context += ": ";
  context += std::generic_category().message(err);
  return Error(std::make_shared<ErrnoErrorNode>(std::move(context), err));
}
}  // namespace detail

std::optional<Error> Error::Cause() const {
  // For a joined error this gives only the first one; Is and As also reach the rest.
  if (node_->Causes().empty()) return std::nullopt;
  return Error(node_->Causes().front());
}

namespace {
bool matches(const ErrorNode& node, const ErrorNode& target) {
  // The node being searched decides, not the target, so an override of Matches in a wrapped node
  // takes effect here.
  if (node.Matches(target)) return true;
  for (const auto& cause : node.Causes()) {
    if (matches(*cause, target)) return true;
  }
  return false;
}
}  // namespace

bool Is(const Error& err, const Error& target) { return matches(err.Node(), target.Node()); }

}  // namespace base
