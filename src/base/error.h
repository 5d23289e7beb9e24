#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base {

// One immutable error node. Errors share nodes, so a sentinel keeps its identity through any
// number of wraps and copies. Subclasses (the binding's AVError) may widen what counts as equal.
class ErrorNode {
 public:
  ErrorNode(std::string text, std::vector<std::shared_ptr<const ErrorNode>> causes)
      : text_(std::move(text)), causes_(std::move(causes)) {}
  virtual ~ErrorNode() = default;

  const std::string& Text() const { return text_; }
  const std::vector<std::shared_ptr<const ErrorNode>>& Causes() const { return causes_; }

  // Whether this node stands for `target`. By default only the node itself does.
  virtual bool Matches(const ErrorNode& target) const { return this == &target; }

 private:
  std::string text_;
  std::vector<std::shared_ptr<const ErrorNode>> causes_;
};

// An error value: a text and optionally the causes it wraps. Cheap to copy.
class Error {
 public:
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // A plain error (also the way to make a sentinel: keep the value and compare with Is).
  static Error New(std::string text);
  // An error that joins several: its text is theirs in order, each after "; ", so that it
  // reads as one line; Is matches each.
  static Error Join(std::vector<Error> errors);

  const std::string& Text() const { return node_->Text(); }
  // The first wrapped cause, if any.
  std::optional<Error> Cause() const;
  const ErrorNode& Node() const { return *node_; }
  const std::shared_ptr<const ErrorNode>& NodePtr() const { return node_; }

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// An error from a system call that keeps its errno, so that callers can tell causes apart
// ("does not exist" from "permission denied") after any number of wraps.
class ErrnoErrorNode final : public ErrorNode {
 public:
  ErrnoErrorNode(std::string text, int err) : ErrorNode(std::move(text), {}), errno_(err) {}
  int Errno() const { return errno_; }

 private:
  int errno_;
};

// Whether `err`, or any error it wraps (depth first), stands for `target`.
bool Is(const Error& err, const Error& target);

// Finds the first error in the chain whose node is of type T.
template <class T>
const T* As(const Error& err);

using Status = std::expected<void, Error>;
template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline Status Ok() { return {}; }

namespace detail {
template <class T>
inline constexpr bool kIsError = std::is_same_v<std::remove_cvref_t<T>, Error>;

template <class T>
void collectCause(std::vector<std::shared_ptr<const ErrorNode>>& out, const T& arg) {
  if constexpr (kIsError<T>) out.push_back(arg.NodePtr());
}

Error errnoError(int err, std::string context);
}  // namespace detail

// Formats a new error; every Error among the arguments prints as its text and is kept as a cause,
// so `Wrap("failed to open audio file: {}", err)` keeps `err` recognisable through Is.
template <class... Args>
Error Wrap(fmt::format_string<const Args&...> format, const Args&... args) {
  std::vector<std::shared_ptr<const ErrorNode>> causes;
  (detail::collectCause(causes, args), ...);
  return Error(std::make_shared<ErrorNode>(fmt::format(format, args...), std::move(causes)));
}

// A formatted error with no cause.
template <class... Args>
Error Errorf(fmt::format_string<const Args&...> format, const Args&... args) {
  static_assert((!detail::kIsError<Args> && ...), "use Wrap to keep a cause");
  return Error::New(fmt::format(format, args...));
}

// "<formatted context>: <the system's text for err>", keeping err (As<ErrnoErrorNode> finds it).
// errno comes first, so that it is read before anything formats or allocates:
//   ErrnoError(errno, "open {}", path)
template <class... Args>
Error ErrnoError(int err, fmt::format_string<const Args&...> context, const Args&... args) {
  static_assert((!detail::kIsError<Args> && ...), "an errno error has no cause");
  return detail::errnoError(err, fmt::format(context, args...));
}

template <class T>
const T* As(const Error& err) {
  if (const auto* node = dynamic_cast<const T*>(&err.Node())) return node;
  for (const auto& cause : err.Node().Causes()) {
    if (const T* found = As<T>(Error(cause))) return found;
  }
  return nullptr;
}

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
