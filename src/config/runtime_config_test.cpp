/*
 * Checks the colour parser and the getters of RuntimeConfig. ParseHexColor runs over accepted
 * texts and over refused ones, where each row says whether the length rule or the number parser
 * must refuse it. Then an untouched config must give the defaults, and a filled one its own
 * values.
 */
#include "config/runtime_config.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(ParseHexColorTest, Accepts) {
  struct Case {
    const char* text;
    RGB want;
  };
  const Case cases[] = {
      {"#a40000", {164, 0, 0}},   {"A40000", {164, 0, 0}}, {"#F8B31D", {248, 179, 29}},
      {"f8b31d", {248, 179, 29}}, {"#000000", {0, 0, 0}},  {"FFFFFF", {255, 255, 255}},
      {"#0a0B0c", {10, 11, 12}},
  };
  for (const auto& c : cases) {
    auto got = ParseHexColor(c.text);
    // Ends the test on a refusal, because *got below may only be read when there is a value.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseHexColorTest, Refuses) {
  const std::string kLength = "invalid hex color format: must be 6 characters (RRGGBB)";
  struct Case {
    const char* text;
    bool lengthRule;  // refused by the length rule, else by the number parser
  };
  // One '#' is dropped before the count: "##A40000" still has seven characters, so the length rule
  // refuses it. "+12345" and "0x1234" are six long and reach the number parser, which stops at the
  // sign and at the 'x'.
  const Case cases[] = {
      {"#FFF", true},    {"##A40000", true}, {"#A40000FF", true}, {"", true},
      {"#", true},       {"GGGGGG", false},  {"#12345G", false},  {"+12345", false},
      {"-12345", false}, {"0x1234", false},  {" 12345", false},   {"12 345", false},
      {"1_2345", false},
  };
  for (const auto& c : cases) {
    auto got = ParseHexColor(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    const std::string& text = got.error().Text();
    if (c.lengthRule) {
      EXPECT_EQ(text, kLength) << c.text;
    } else {
      EXPECT_TRUE(text.starts_with("invalid hex color: ")) << c.text << ": " << text;
      // The number parser's error is kept as the cause and printed in place.
      auto cause = got.error().Cause();
      ASSERT_TRUE(cause.has_value()) << c.text;
      EXPECT_EQ(text, "invalid hex color: " + cause->Text());
    }
  }
}

TEST(RuntimeConfigTest, DefaultsWhenNothingSet) {
  RuntimeConfig cfg;
  EXPECT_EQ(cfg.GetBarColor(), (RGB{164, 0, 0}));
  EXPECT_EQ(cfg.GetTextColor(), (RGB{248, 179, 29}));
  EXPECT_FALSE(cfg.GetBackgroundImagePath().has_value());
  EXPECT_FALSE(cfg.GetThumbnailImagePath().has_value());
}

TEST(RuntimeConfigTest, SetValuesWin) {
  RuntimeConfig cfg;
  cfg.BarColor = {1, 2, 3, true};
  // A set black is a colour, not "unset".
  cfg.TextColor = {0, 0, 0, true};
  cfg.BackgroundImagePath = "bg.png";
  cfg.ThumbnailImagePath = "thumb.png";
  EXPECT_EQ(cfg.GetBarColor(), (RGB{1, 2, 3}));
  EXPECT_EQ(cfg.GetTextColor(), (RGB{0, 0, 0}));
  EXPECT_EQ(cfg.GetBackgroundImagePath(), "bg.png");
  EXPECT_EQ(cfg.GetThumbnailImagePath(), "thumb.png");
}

}  // namespace
}  // namespace config
