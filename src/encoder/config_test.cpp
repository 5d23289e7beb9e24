/*
 * Checks that a failed call's error begins with the operation's name and still matches its cause,
 * for a plain result code, a separate error and a binding result.
 */
#include "encoder/config.h"

#include <gtest/gtest.h>

#include "binding/av_error.h"

namespace encoder {
namespace {

TEST(CheckFFmpeg, NamesTheOperationAndKeepsTheCause) {
  // Zero and positive numbers both pass; FFmpeg signals failure by negative ones.
  EXPECT_TRUE(checkFFmpeg(0, std::nullopt, "open codec").has_value());
  EXPECT_TRUE(checkFFmpeg(base::Result<int>(3), "open codec").has_value());

  const auto negative = checkFFmpeg(-11, std::nullopt, "send frame to encoder");
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().Text(),
            "send frame to encoder: " + binding::AVError(-11).Text());
  EXPECT_TRUE(base::Is(negative.error(), binding::AVErrorEAgain()));

  // A present error wins over the result, whatever it is.
  const auto sentinel = base::Error::New("boom");
  // The result is 0 here, so the failure can come from the error alone.
  const auto wrapped = checkFFmpeg(0, sentinel, "write header");
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(wrapped.error().Text(), "write header: boom");
  EXPECT_TRUE(base::Is(wrapped.error(), sentinel));

  // Takes the overload for binding results, where the error is already inside the result.
  const auto fromResult = checkFFmpeg(binding::WrapErr(AVERROR_EOF), "drain audio encoder");
  ASSERT_FALSE(fromResult.has_value());
  EXPECT_TRUE(base::Is(fromResult.error(), binding::AVErrorEOF()));
  EXPECT_EQ(fromResult.error().Text(), "drain audio encoder: " + binding::AVErrorEOF().Text());
}

}  // namespace
}  // namespace encoder
