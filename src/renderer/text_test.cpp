/*
 * Checks text shaping, ink bounds, hinting and closing with the built-in Manrope fonts, and that
 * bytes which are no font are refused. The shaping and face tests get their Face from one helper
 * that reads, parses and sizes a font. Positions and bounds are 26.6 fixed point, 64 units to a
 * pixel.
 */
#include "renderer/text.h"

#include <gtest/gtest.h>

#include "renderer/builtin_files.h"

namespace renderer {
namespace {

Face face(const char* asset, double size, Hinting hinting) {
  auto data = BuiltInFiles().ReadFile(asset);
  auto font = Font::Parse(*data);
  EXPECT_TRUE(font.has_value());
  auto f = Face::New(*font, size, hinting);
  EXPECT_TRUE(f.has_value());
  return std::move(*f);
}

TEST(ShapeText, KernsFromGposAndKeepsLigaturesApart) {
  const Face bold = face("assets/Manrope-Bold.ttf", 100, Hinting::kNone);
  const ShapedText av = ShapeText(bold, "AV");
  const ShapedText ah = ShapeText(bold, "AH");
  ASSERT_EQ(av.glyphs.size(), 2u);
  ASSERT_EQ(ah.glyphs.size(), 2u);
  // Both strings start with the same A, so only the kerning of the pair can move the second glyph.
  EXPECT_LT(av.glyphs[1].x, ah.glyphs[1].x);  // V tucks under A
  // A ligature would merge letters and lower the glyph count.
  EXPECT_EQ(ShapeText(bold, "fi").glyphs.size(), 2u);
  EXPECT_EQ(ShapeText(bold, "ffl").glyphs.size(), 3u);
}

TEST(ShapeText, MeasuresTheInkBoxAroundThePen) {
  const Face regular = face("assets/Manrope-Regular.ttf", 48, Hinting::kFull);
  const auto [w, box] = measureTextBounds(regular, "Hxg");
  EXPECT_LT(box.MinY, 0);  // ascends above the baseline
  EXPECT_GT(box.MaxY, 0);  // g descends below it
  EXPECT_GE(box.MinX, 0);
  // The width is the ink box rounded up to whole pixels: 65 units give (65 + 63) >> 6 = 2.
  EXPECT_EQ(w, (box.MaxX - box.MinX + 63) >> 6);
  // Spaces have no ink: only the glyphs with ink make the box, but they move the pen.
  const auto [w2, box2] = measureTextBounds(regular, "  H");
  const auto [w3, box3] = measureTextBounds(regular, "H");
  // Leading spaces shift the box but add nothing to its width.
  EXPECT_EQ(w2, w3);
  EXPECT_GT(box2.MinX, box3.MinX);
  for (const char* empty : {"", " ", "   "}) {
    const auto [we, boxe] = measureTextBounds(regular, empty);
    EXPECT_EQ(we, 0);
    EXPECT_EQ(boxe, TextBounds{});
  }
}

TEST(ShapeText, FullHintingKeepsGlyphsOnWholePixels) {
  const Face hinted = face("assets/Manrope-Regular.ttf", 48, Hinting::kFull);
  for (const ShapedText::Glyph& g : ShapeText(hinted, "Podcast Title 0123").glyphs)
    EXPECT_EQ(g.x % 64, 0);
  EXPECT_EQ(hinted.Height() % 64, 0);
}

TEST(Font, RefusesBytesThatAreNoFont) {
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  auto font = Font::Parse(junk);
  ASSERT_FALSE(font.has_value());
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(font.error().Text().rfind("freetype: ", 0), 0u) << font.error().Text();
  EXPECT_FALSE(Font::Parse({}).has_value());
}

TEST(Face, CloseTwiceIsHarmless) {
  Face f = face("assets/Manrope-Bold.ttf", 20, Hinting::kNone);
  f.Close();
  f.Close();
  EXPECT_EQ(f.Height(), 0);
  EXPECT_TRUE(ShapeText(f, "x").glyphs.empty());
}

}  // namespace
}  // namespace renderer
