/*
 * Turns FFmpeg's integer return codes into base errors and back. WrapErr passes results through
 * and makes errors of negative codes, which stay recognisable by number after any wrapping.
 * AVErrorCode recovers that number from a chain.
 */
#include "binding/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

#include <array>
#include <climits>
#include <string>

#include <fmt/format.h>

namespace binding {
namespace {

std::string describe(int64_t code) {
  // av_strerror takes an int; codes outside that range are still described (generically).
  const int c = (code < INT_MIN || code > INT_MAX) ? INT_MIN : static_cast<int>(code);
  std::array<char, 64> buf{};
  av_strerror(c, buf.data(), buf.size());
  buf.back() = '\0';
  return fmt::format("averror {}: {}", code, buf.data());
}

}  // namespace

AVErrorNode::AVErrorNode(int64_t code) : base::ErrorNode(describe(code), {}), code_(code) {}

// Equality of codes replaces identity, so two separately made errors for one code match under Is,
// though == still tells them apart.
bool AVErrorNode::Matches(const base::ErrorNode& target) const {
  const auto* other = dynamic_cast<const AVErrorNode*>(&target);
  return other != nullptr && other->code_ == code_;
}

base::Error AVError(int64_t code) { return base::Error(std::make_shared<AVErrorNode>(code)); }

const base::Error& AVErrorEAgain() {
  // Built on first use and then shared; initialisation of a local static is thread-safe.
  static const base::Error e = AVError(AVERROR(EAGAIN));
  return e;
}

const base::Error& AVErrorEOF() {
  static const base::Error e = AVError(AVERROR_EOF);
  return e;
}

base::Result<int> WrapErr(int code) {
  if (code >= 0) return code;
  if (code == AVERROR(EAGAIN)) return base::Fail(AVErrorEAgain());
  if (code == AVERROR_EOF) return base::Fail(AVErrorEOF());
  return base::Fail(AVError(code));
}

std::optional<int64_t> AVErrorCode(const base::Error& err) {
  // The search is depth first, so of several joined FFmpeg errors the earliest one's code is
  // returned.
  if (const auto* node = base::As<AVErrorNode>(err)) return node->Code();
  return std::nullopt;
}

}  // namespace binding
