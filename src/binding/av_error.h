#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"

namespace binding {

// FFmpeg's AVERROR_UNKNOWN: the binding's own refusal code (plane-count and resampler guards).
inline constexpr int kAVErrorUnknown = -1313558101;

// The error node behind an FFmpeg failure: it holds one negative FFmpeg code and matches any other
// AVError with the same code.
class AVErrorNode final : public base::ErrorNode {
 public:
  explicit AVErrorNode(int64_t code);
  int64_t Code() const { return code_; }
  bool Matches(const base::ErrorNode& target) const override;

 private:
  int64_t code_;
};

// An error for an FFmpeg code; its text is "averror <code>: <FFmpeg's description>".
base::Error AVError(int64_t code);

// The shared try-again and end-of-stream values that end every receive loop.
const base::Error& AVErrorEAgain();
const base::Error& AVErrorEOF();

// The FFmpeg code of the first AVError in the chain, if there is one.
std::optional<int64_t> AVErrorCode(const base::Error& err);

// The result of an FFmpeg call that returns an int: the int when >= 0, else its AVError. The two
// routine answers of every receive loop come back as the shared values, so a loop allocates
// nothing.
base::Result<int> WrapErr(int code);

}  // namespace binding
