/*
 * Exercises the frame drawing through its public functions and compares the result pixel by pixel.
 * Most cases build a Frame with NewFrame, draw one or more sets of bar heights, and compare a
 * cloned image with expected colours or with a reference frame through inkBox, which bounds the
 * differing pixels. The sequence test goes further: it keeps one Frame alive over many Draws and
 * matches each result against a newly built Frame, whose first Draw paints everything. The last
 * tests cover episode number formatting and the loading of background pictures, including the
 * error texts.
 */
#include "renderer/frame.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/png.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/temp_dir.h"

namespace renderer {
namespace {

using Px = std::array<uint8_t, 4>;

Px pixel(const Image& img, int x, int y) {
  const uint8_t* p = img.At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

constexpr Px kBlack{0, 0, 0, 255};
constexpr Px kAmber{248, 179, 29, 255};  // the default text and line colour

config::RuntimeConfig withBarColor(uint8_t r, uint8_t g, uint8_t b) {
  config::RuntimeConfig cfg;
  cfg.BarColor = {r, g, b, true};
  return cfg;
}

// The other 63 values are zero, so ink on a bar column comes from this slot or its mirror. Indexes
// 32 and up are accepted on purpose, to show that such values are ignored.
std::vector<double> barsWith(size_t index, double value) {
  std::vector<double> bars(64, 0.0);
  bars[index] = value;
  return bars;
}

// The upper line covers the four rows nearest the base of the upper bars (306 to 309) and the
// lower line the first four rows of the reflections (410 to 413). A bar therefore has to be at
// least 5 rows high to show.
bool isLineRow(int y) { return (y >= 306 && y <= 309) || (y >= 410 && y <= 413); }

// The bounds are inclusive and start inverted, so the first differing pixel sets all four. Without
// a difference maxX stays −1, which is what any() tests; the other fields mean nothing then.
struct Ink {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  bool any() const { return maxX >= 0; }
};
// The box of pixels that differ from `base` inside the given rows.
Ink inkBox(const Image& img, const Image& base, int y0, int y1) {
  Ink ink;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      // All four channels are compared, so a change in alpha alone counts as ink too.
      if (pixel(img, x, y) == pixel(base, x, y)) continue;
      ink.minX = std::min(ink.minX, x);
      ink.maxX = std::max(ink.maxX, x);
      ink.minY = std::min(ink.minY, y);
      ink.maxY = std::max(ink.maxY, y);
    }
  }
  return ink;
}

// The copy is needed because GetImage returns the same image each time and the next Draw
// overwrites it. With a reference instead, two frames of one Frame object would compare equal
// whatever was drawn.
Image drawn(Frame& f, const std::vector<double>& bars) {
  f.Draw(bars);
  return f.GetImage().Clone();
}

TEST(Frame, FullBarAndReflectionCoverTheirSlotsAndMirror) {
  const config::RuntimeConfig cfg;
  Frame f = NewFrame(nullptr, nullptr, "", std::nullopt, cfg);
  // 500 is above the 310-row maximum, so this also checks that the height is capped.
  const Image img = drawn(f, barsWith(3, 500));
  const int slots[] = {4 + 20 * 3, 4 + 20 * 60};  // slot 3 and its mirror 60
  for (int x0 : slots) {
    SCOPED_TRACE(x0);
    for (int y = 0; y < 720; ++y) {
      // A full bar fills the 310 rows 0 to 309 and its reflection rows 410 to 719. The 100 rows
      // between them are the text band, which has to stay black.
      const bool inBar = y <= 309 || y >= 410;
      for (int x = x0; x < x0 + 12; ++x) {
        const Px p = pixel(img, x, y);
        if (isLineRow(y)) {
          ASSERT_EQ(p, kAmber) << x << "," << y;
        } else if (inBar) {
          ASSERT_EQ(p[3], 255);
          // Only red is tested because the default bar colour, #A40000, has no green or blue. The
          // exact shades are left to the gradient test.
          ASSERT_GT(p[0], 0) << x << "," << y;
        } else {
          ASSERT_EQ(p, kBlack) << x << "," << y;
        }
      }
    }
    // Bars are 12 pixels wide at a pitch of 20, so the pixels directly left and right of a bar
    // belong to the 8-pixel gaps.
    EXPECT_EQ(pixel(img, x0 - 1, 100), kBlack);
    EXPECT_EQ(pixel(img, x0 + 12, 100), kBlack);
  }
  // Rows 0 … 309 above and 410 … 719 below: the tip rows are the dimmest and match each other.
  EXPECT_EQ(pixel(img, 64, 0), (Px{81, 0, 0, 255}));
  // The reflection of row y is row 719 − y: 0 pairs with 719, and 305 with 414. Red at the tip is
  // 164 · 127 / 255 = 81.7, cut to 81.
  EXPECT_EQ(pixel(img, 64, 719), (Px{81, 0, 0, 255}));
  EXPECT_EQ(pixel(img, 64, 305), pixel(img, 64, 414));
  // Only slots 3 and 60 changed.
  const Image empty = drawn(f, std::vector<double>(64, 0.0));
  // The right bound is the last pixel of slot 60: 4 + 20 · 60 + 11 = 1215.
  const Ink ink = inkBox(img, empty, 0, 720);
  EXPECT_EQ(ink.minX, 64);
  EXPECT_EQ(ink.maxX, 4 + 20 * 60 + 11);
}

TEST(Frame, BarGradientRunsFromFullColourAtTheBaseToHalfAtTheTip) {
  struct Case {
    const char* name;
    config::RGB color;
    Px tip;  // top row of a 310-row bar, brightness 127
  };
  // Each tip channel is the colour times 127 / 255 with the fraction dropped, so 255 gives 127 and
  // 164 gives 81.
  const Case cases[] = {
      {"default #A40000", {164, 0, 0}, {81, 0, 0, 255}},
      {"#FF0000", {255, 0, 0}, {127, 0, 0, 255}},
      {"#FFFFFF", {255, 255, 255}, {127, 127, 127, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f =
        NewFrame(nullptr, nullptr, "", std::nullopt, withBarColor(c.color.R, c.color.G, c.color.B));
    const Image img = drawn(f, barsWith(0, 310));
    EXPECT_EQ(pixel(img, 4, 0), c.tip);
    // Brightness falls monotonically from the base to the tip.
    for (int y = 1; y <= 305; ++y) ASSERT_LE(pixel(img, 4, y - 1)[0], pixel(img, 4, y)[0]) << y;
    // The row just above the line is brightness 253 of 255 (d = 4).
    EXPECT_EQ(pixel(img, 4, 305)[0], static_cast<uint8_t>(c.color.R * (253 / 255.0)));
  }
  // A short bar shows the whole gradient too: a 10-row bar's tip is half bright as well.
  Frame f = NewFrame(nullptr, nullptr, "", std::nullopt, withBarColor(255, 0, 0));
  const Image img = drawn(f, barsWith(0, 10));
  // A 10-row bar covers rows 300 to 309, which makes row 299 the first one above it.
  EXPECT_EQ(pixel(img, 4, 299), kBlack);
  // Row 300 is 9 rows from the base row 309. Stretched from 10 rows to 310 that is 9 · 310 / 10 =
  // 279, and with red at 255 the pixel shows the brightness itself.
  EXPECT_EQ(pixel(img, 4, 300),
            (Px{140, 0, 0, 255}));  // d = 279: brightness 140 (the gradient is stretched)
}

TEST(Frame, ValuesThatDrawNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  // The long literal is 2^63, the first positive double that no longer fits int64_t. Converting
  // it, a NaN or an infinity to an integer is undefined in C++, so these values have to be sorted
  // out before the conversion. 0.99 and 4.99 pin down that fractions are dropped and not rounded
  // up.
  const double cases[] = {0.0, 0.99, -1.0, -500.0, std::nan(""), inf, -inf, 9223372036854775808.0,
                          1e300,
                          // 1 … 4 rows lie wholly under the framing lines
                          1.0, 2.5, 3.0, 4.99};
  const config::RuntimeConfig cfg;
  Frame f = NewFrame(nullptr, nullptr, "", std::nullopt, cfg);
  const Image empty = drawn(f, std::vector<double>(64, 0.0));
  for (double v : cases) {
    SCOPED_TRACE(v);
    // The same Frame is reused, so the image compared here is the result of an incremental Draw,
    // not of a first one.
    const Image img = drawn(f, barsWith(7, v));
    EXPECT_FALSE(inkBox(img, empty, 0, 720).any());
  }
  // Just inside the range: the largest value below 2^63 is a full bar; 5 rows show one row.
  EXPECT_EQ(inkBox(drawn(f, barsWith(7, 9.2e18)), empty, 0, 720).minY, 0);
  // The previous Draw left a full bar, so this one also has to erase it down to 5 rows. Of rows
  // 305 to 309 the line hides the last four, leaving row 305 and its reflection 414.
  const Ink five = inkBox(drawn(f, barsWith(7, 5)), empty, 0, 720);
  EXPECT_EQ(five.minY, 305);
  EXPECT_EQ(five.maxY, 414);
}

TEST(Frame, OnlyTheFirst32ValuesAreReadAndFewerAreAllowed) {
  const config::RuntimeConfig cfg;
  Frame f = NewFrame(nullptr, nullptr, "", std::nullopt, cfg);
  const Image empty = drawn(f, std::vector<double>(64, 0.0));
  // Position 32 is where the mirror of slot 31 is drawn. Its picture comes from value 31, so a
  // value stored at 32 or 63 must leave no trace.
  EXPECT_FALSE(inkBox(drawn(f, barsWith(32, 200)), empty, 0, 720).any());
  EXPECT_FALSE(inkBox(drawn(f, barsWith(63, 200)), empty, 0, 720).any());
  // A span shorter than 32 is valid and the missing slots count as zero. Value 2 lands at x = 4 +
  // 20 · 2 = 44, and its mirror 61 ends at x = 1235.
  const std::vector<double> three = {0, 0, 100};
  const Ink ink = inkBox(drawn(f, three), empty, 0, 720);
  EXPECT_EQ(ink.minX, 44);
  EXPECT_EQ(ink.maxX, 4 + 20 * 61 + 11);
  EXPECT_FALSE(inkBox(drawn(f, {}), empty, 0, 720).any());
}

TEST(Frame, WithoutBackgroundEverythingElseIsOpaqueBlack) {
  const config::RuntimeConfig cfg;
  Frame f = NewFrame(nullptr, nullptr, "ignored without a face", 12, cfg);
  const Image img =
      drawn(f, barsWith(5, 250));  // leaves the previous frame's bar behind if not cleared
  // The second Draw on the same Frame has to paint over the bar of height 250 in slot 5 and its
  // mirror.
  f.Draw(std::vector<double>(64, 0.0));
  const Image& now = f.GetImage();
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 1280; ++x) {
      // The lines start at x = 4 and are 1272 pixels long, so they end at 1275 and leave 4 black
      // pixels on either side.
      const bool line = isLineRow(y) && x >= 4 && x <= 1275;
      ASSERT_EQ(pixel(now, x, y), line ? kAmber : kBlack) << x << "," << y;
    }
  }
  // Proves that the first frame really had a bar to erase: slot 5 starts at x = 104 and a height
  // of 250 covers rows 60 to 309. Without this check the test would pass even if bars were never
  // drawn.
  EXPECT_NE(pixel(img, 104, 200), kBlack);
}

TEST(Frame, BackgroundShowsWhereNothingIsDrawnAndKeepsItsAlpha) {
  Image bg = Image::New(1280, 720);
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 1280; ++x) {
      uint8_t* p = bg.Row(y) + x * 4;
      // The right half is partly transparent. The colours are multiplied by the alpha as they are
      // written, so no channel exceeds its pixel's alpha.
      const uint8_t a = x < 640 ? 255 : 128;
      p[0] = static_cast<uint8_t>(x * a / 1280);
      p[1] = static_cast<uint8_t>(y * a / 720);
      p[2] = 0;
      p[3] = a;
    }
  }
  const config::RuntimeConfig cfg;
  Frame f = NewFrame(&bg, nullptr, "", std::nullopt, cfg);
  const Image img = drawn(f, barsWith(0, 100));
  // The points at x = 3 and x = 16 touch slot 0, which spans x = 4 to 15, at a row its 100-row bar
  // covers. The point in row 360 lies in the text band.
  for (auto [x, y] :
       {std::pair{0, 0}, {639, 100}, {640, 100}, {1279, 719}, {3, 250}, {16, 250}, {700, 360}}) {
    EXPECT_EQ(pixel(img, x, y), pixel(bg, x, y)) << x << "," << y;
  }
  EXPECT_EQ(pixel(img, 4, 250)[3], 255);
  // x = 700 is in the half with alpha 128, so this shows that a line replaces the background with
  // an opaque colour instead of blending with it.
  EXPECT_EQ(pixel(img, 700, 307), kAmber);
}

TEST(Frame, TextColourSetsTitleEpisodeAndLines) {
  auto face = LoadFont(48);
  ASSERT_TRUE(face.has_value()) << face.error().Text();
  config::RuntimeConfig cfg;
  cfg.TextColor = {0, 255, 0, true};
  Frame f = NewFrame(nullptr, &*face, "Podcast Title", 3, cfg);
  // The bars stay at zero because their default colour is red and would break the check below that
  // red and blue are 0 everywhere. Green text blended over black keeps both at 0, even at its soft
  // edges.
  const Image img = drawn(f, std::vector<double>(64, 0.0));
  EXPECT_EQ(pixel(img, 100, 307), (Px{0, 255, 0, 255}));
  bool sawText = false;
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const Px p = pixel(img, x, y);
      ASSERT_EQ(p[0], 0);
      ASSERT_EQ(p[2], 0);
      // The line rows are left out because the lines are green as well and would satisfy the check
      // without any text.
      sawText = sawText || (p[1] > 0 && !isLineRow(y));
    }
  }
  EXPECT_TRUE(sawText);
}

struct TextFrames {
  Image plain;
  Image withText;
};

// Returns the same silent frame without and with text, so that inkBox of the two isolates the
// text: lines and background are identical in both. The face may be destroyed on return because
// NewFrame uses it only during the call.
TextFrames renderText(std::string_view title, std::optional<int64_t> episode) {
  auto face = LoadFont(48);
  EXPECT_TRUE(face.has_value());
  const config::RuntimeConfig cfg;
  Frame none = NewFrame(nullptr, nullptr, "", std::nullopt, cfg);
  Frame text = NewFrame(nullptr, &*face, title, episode, cfg);
  return {drawn(none, barsWith(0, 0)), drawn(text, barsWith(0, 0))};
}

TEST(Frame, TitleIsCentredInTheBand) {
  const TextFrames t = renderText("Podcast Title", std::nullopt);
  const Ink band = inkBox(t.withText, t.plain, 314, 410);
  ASSERT_TRUE(band.any());
  // The tolerance allows for the ink not filling the text's advance width evenly, since centring
  // need not follow the visible pixels exactly.
  EXPECT_NEAR((band.minX + band.maxX) / 2.0, 640, 4);
  EXPECT_NEAR((band.minY + band.maxY) / 2.0, 360, 6);
  // Nothing outside the band, and no corner number without an episode.
  EXPECT_FALSE(inkBox(t.withText, t.plain, 0, 306).any());
  EXPECT_FALSE(inkBox(t.withText, t.plain, 414, 720).any());
}

TEST(Frame, EpisodeNumberSitsInTheTopRightCorner) {
  const TextFrames t = renderText("", 7);
  const Ink corner = inkBox(t.withText, t.plain, 0, 306);
  ASSERT_TRUE(corner.any());
  EXPECT_NEAR(corner.maxX, 1250, 3);
  EXPECT_NEAR(corner.minY, 30, 2);
  EXPECT_FALSE(inkBox(t.withText, t.plain, 306, 720).any());  // empty title: nothing in the band

  // It reads "07": the same ink as drawing that text there.
  auto face = LoadFont(48);
  Image expected = t.plain.Clone();
  // Draws the number directly onto the frame without text. Equal bytes show that the overlay
  // prepared once in NewFrame gives the same result as this direct path, including the blended
  // edges.
  DrawEpisodeNumber(expected, *face, "07", {248, 179, 29, 255});
  EXPECT_TRUE(std::ranges::equal(expected.Pixels(), t.withText.Pixels()));
}

TEST(Frame, WithoutFaceNoTextIsDrawn) {
  const config::RuntimeConfig cfg;
  Frame none = NewFrame(nullptr, nullptr, "", std::nullopt, cfg);
  Frame titled = NewFrame(nullptr, nullptr, "A Title", 42, cfg);
  EXPECT_TRUE(std::ranges::equal(drawn(none, barsWith(2, 90)).Pixels(),
                                 drawn(titled, barsWith(2, 90)).Pixels()));
}

TEST(Frame, TitleWiderThanTheFrameIsCutAtBothEdges) {
  const TextFrames t = renderText(
      std::string(20, 'W') + " Very Long Title That Does Not Fit " + std::string(20, 'M'),
      std::nullopt);
  const Ink band = inkBox(t.withText, t.plain, 314, 410);
  // A centred title wider than 1280 pixels starts left of x = 0. Ink in the first and the last
  // column shows that it is clipped on both sides, not shifted or shrunk to fit.
  EXPECT_EQ(band.minX, 0);
  EXPECT_EQ(band.maxX, 1279);
}

TEST(Frame, TextIsDrawnOverBars) {
  auto face = LoadFont(48);
  const config::RuntimeConfig cfg;
  Frame bare = NewFrame(nullptr, nullptr, "", std::nullopt, cfg);
  Frame numbered = NewFrame(nullptr, &*face, "", 88, cfg);
  const std::vector<double> bars(64, 310.0);
  const Image under = drawn(bare, bars);
  const Image over = drawn(numbered, bars);
  // Some of the number's fully covered pixels lie on a bar and show the text colour there.
  bool amberOverBar = false;
  for (int y = 0; y < 306; ++y) {
    for (int x = 1150; x < 1280; ++x) {
      // On a black frame, red above 0 in these rows means a bar. Only pixels fully covered by a
      // digit have exactly the text colour, as edge pixels mix with what lies below.
      amberOverBar = amberOverBar || (pixel(under, x, y)[0] > 0 && pixel(over, x, y) == kAmber);
    }
  }
  EXPECT_TRUE(amberOverBar);
}

// Later Draws repaint only what changed; each frame must still be byte for byte the one a
// fresh frame draws from the same bars, and Changed() must hold every pixel that differs from
// the frame before.
struct FrameSetup {
  const char* name;
  bool background;
  double faceSize;  // 0: no face
  std::string title;
  std::optional<int64_t> episode;
};

// One run of Draws on a single Frame, where each inner vector is one frame's input. The function
// builds the run anew for every setup, so the random run restarts from its fixed seed and all
// setups see the same heights.
struct BarSequence {
  const char* name;
  std::function<std::vector<std::vector<double>>()> frames;
};

std::vector<double> allBars(double v) { return std::vector<double>(64, v); }

const BarSequence kSequences[] = {
    {"rising",
     [] {
       std::vector<std::vector<double>> f;
       for (int k = 0; k <= 12; ++k) {
         std::vector<double> bars(64);
         // Neighbouring bars grow at different rates, 26 to 30 rows per frame. In the last frame
         // they reach 312 to 360, so the run ends with every bar capped at 310.
         for (int i = 0; i < 32; ++i) bars[static_cast<size_t>(i)] = k * (26.0 + i % 5);
         f.push_back(bars);
       }
       return f;
     }},
    {"falling",
     [] {
       std::vector<std::vector<double>> f;
       for (int k = 12; k >= 0; --k) {
         std::vector<double> bars(64);
         // Starts between 312 and 296.5, partly above the cap, and ends at 0 down to −15.5, so
         // bars also shrink into values that draw nothing.
         for (int i = 0; i < 32; ++i) bars[static_cast<size_t>(i)] = k * 26.0 - i * 0.5;
         f.push_back(bars);
       }
       return f;
     }},
    {"full height reaching the episode number and back",
     [] {
       // Slots 0-4 stand under the corner number; slot 31 and 16 elsewhere.
       std::vector<std::vector<double>> f;
       // The mirrors of slots 0 to 4 are 63 to 59, at x = 1184 to 1275, around the number's right
       // end near 1250. The step from 400 to 250 starts from a capped bar, and 310 to 1 leaves a
       // height that is hidden under the line.
       for (const double v : {0.0, 310.0, 0.0, 400.0, 250.0, 310.0, 1.0, 309.9, 0.0}) {
         std::vector<double> bars(64, 0.0);
         for (size_t i : {0u, 1u, 2u, 3u, 4u, 16u, 31u}) bars[i] = v;
         f.push_back(bars);
       }
       f.push_back(allBars(310));
       f.push_back(allBars(0));
       f.push_back(allBars(310));
       return f;
     }},
    {"zero bars",
     [] {
       // Covers frames in which no height changes, such as 0 after 0 or 0.99 after 0, and ends
       // with an empty input that has to count as all zeros.
       return std::vector<std::vector<double>>{allBars(0),   allBars(0), allBars(0.99),
                                               allBars(120), allBars(0), {}};
     }},
    {"only the band's edge: heights under the lines",
     [] {
       // Going from 3 to 4 changes the height but no visible pixel. 5 is the first height to show
       // a row, and falling back to 1 has to remove it without damaging the line.
       return std::vector<std::vector<double>>{allBars(3), allBars(4), allBars(5),
                                               allBars(1), allBars(6), allBars(0)};
     }},
    {"random, with values that draw nothing and short inputs",
     [] {
       std::mt19937 rng(77);
       std::uniform_real_distribution<double> height(-20.0, 340.0);
       std::uniform_int_distribution<int> pick(0, 9);
       std::vector<std::vector<double>> f;
       for (int k = 0; k < 30; ++k) {
         // Frames 3, 10, 17 and 24 get only 0 to 27 values. The slots beyond them must drop to
         // zero and lose the bars of the frame before.
         const size_t n = k % 7 == 3 ? static_cast<size_t>(pick(rng) * 3) : 64;
         std::vector<double> bars(n);
         for (double& v : bars) {
           switch (pick(rng)) {
             case 0:
               v = std::numeric_limits<double>::quiet_NaN();
               break;
             case 1:
               v = std::numeric_limits<double>::infinity();
               break;
             case 2:
               break;  // keep zero
             case 3:
               v = 1e300;
               break;
             default:
               v = height(rng);
           }
         }
         f.push_back(bars);
       }
       return f;
     }},
};

TEST(FrameIncremental, EveryFrameEqualsAFullDraw) {
  // A background of noise, so that any pixel restored from the wrong place shows.
  Image noise = Image::New(1280, 720);
  std::mt19937 rng(5);
  // Setting the top bit keeps every byte, alpha included, at 128 or more, so a pixel wrongly
  // cleared to black cannot pass for background.
  for (uint8_t& b : noise.Pixels()) b = static_cast<uint8_t>(rng() | 0x80);
  const FrameSetup setups[] = {
      {"black, no text", false, 0, "", std::nullopt},
      {"background, title and episode", true, 48, "Podcast Title", 42},
      {"black, long episode number", false, 48, "Podcast Title", 12345678901234},
      // Text this large lies over bars, lines and reflections, and the two boxes overlap.
      {"background, huge text", true, 300, "Podcast Title", 7},
  };
  const config::RuntimeConfig cfg;
  for (const FrameSetup& setup : setups) {
    // Declared outside the sequence loop because fc points into it and every NewFrame call below
    // uses it.
    std::optional<Face> face;
    if (setup.faceSize > 0) {
      auto loaded = LoadFont(setup.faceSize);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
      face.emplace(std::move(*loaded));
    }
    const Image* bg = setup.background ? &noise : nullptr;
    const Face* fc = face ? &*face : nullptr;
    for (const BarSequence& seq : kSequences) {
      SCOPED_TRACE(testing::Message() << setup.name << ", " << seq.name);
      // A new Frame for each sequence, so its first Draw is a full one and the later ones depend
      // on the image and heights left behind.
      Frame incremental = NewFrame(bg, fc, setup.title, setup.episode, cfg);
      Image previous;
      int step = 0;
      for (const std::vector<double>& bars : seq.frames()) {
        SCOPED_TRACE(testing::Message() << "frame " << step++);
        incremental.Draw(bars);
        // The reference is built again for every step. Its single Draw is a first Draw, so it
        // paints everything and carries nothing over from earlier bars.
        Frame fresh = NewFrame(bg, fc, setup.title, setup.episode, cfg);
        fresh.Draw(bars);
        const Image& got = incremental.GetImage();
        const Image& want = fresh.GetImage();
        if (!std::ranges::equal(got.Pixels(), want.Pixels())) {
          const Ink diff = inkBox(got, want, 0, 720);
          FAIL() << "differs from a full draw in x " << diff.minX << "…" << diff.maxX << ", y "
                 << diff.minY << "…" << diff.maxY;
        }
        const std::span<const base::Rect> changed = incremental.Changed();
        if (previous.Empty()) {
          ASSERT_EQ(changed.size(), 1u);
          EXPECT_EQ(changed[0], (base::Rect{0, 0, 1280, 720}));
        } else {
          for (int y = 0; y < 720; ++y) {
            // Skips equal rows with one comparison of 1280 · 4 bytes; the much slower check per
            // pixel runs only where something differs.
            if (std::memcmp(previous.Row(y), want.Row(y), 1280 * 4) == 0) continue;
            for (int x = 0; x < 1280; ++x) {
              if (pixel(previous, x, y) == pixel(want, x, y)) continue;
              // X1 and Y1 are exclusive. The check goes one way: a rectangle may also contain
              // unchanged pixels, but no changed pixel may lie outside all of them.
              const bool inside = std::ranges::any_of(changed, [&](const base::Rect& r) {
                return x >= r.X0 && x < r.X1 && y >= r.Y0 && y < r.Y1;
              });
              ASSERT_TRUE(inside) << "pixel " << x << "," << y << " changed outside Changed()";
            }
          }
        }
        previous = want.Clone();
      }
    }
  }
}

TEST(FormatEpisodeNumber, TwoDigitsAtLeast) {
  // The minimum width of two includes the minus sign, so −5 becomes "-5" and not "-05".
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00"}, {7, "07"}, {42, "42"}, {99, "99"}, {100, "100"}, {123456, "123456"}, {-5, "-5"}};
  for (auto [n, text] : cases) EXPECT_EQ(formatEpisodeNumber(n), text) << n;
}

TEST(LoadBackgroundImage, BuiltInPictureIsScaledToTheFrame) {
  const config::RuntimeConfig cfg;
  auto bg = LoadBackgroundImage(cfg);
  ASSERT_TRUE(bg.has_value()) << bg.error().Text();
  EXPECT_EQ(bg->Width(), 1280);
  EXPECT_EQ(bg->Height(), 720);
  for (auto [x, y] : {std::pair{0, 0}, {1279, 0}, {0, 719}, {1279, 719}, {640, 100}}) {
    const Px p = pixel(*bg, x, y);
    EXPECT_EQ(p[3], 255);
    EXPECT_LT(p[0], 0x40) << "near-black at " << x << "," << y;
  }
}

TEST(LoadBackgroundImage, UserPictureOfAnySizeFillsTheFrame) {
  testsupport::TempDir dir;
  testsupport::WritePng(dir.File("small.png"), 64, 36,
                        testsupport::SolidRgba(64, 36, 10, 200, 30, 255));
  config::RuntimeConfig cfg;
  cfg.BackgroundImagePath = dir.File("small.png");
  auto bg = LoadBackgroundImage(cfg);
  ASSERT_TRUE(bg.has_value());
  // The corners matter most here: scaling that mixed in transparent pixels from beyond the border
  // would darken them or lower their alpha.
  for (auto [x, y] : {std::pair{0, 0}, {1279, 719}, {640, 360}})
    EXPECT_EQ(pixel(*bg, x, y), (Px{10, 200, 30, 255}));
}

TEST(LoadBackgroundImage, FailuresReturnTheCause) {
  testsupport::TempDir dir;
  // These bytes are the start of a JPEG file. The expected error begins with "png: ", so the file
  // is read successfully and then refused by the decoder.
  testsupport::WriteBytes(dir.File("photo.jpg"),
                          {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'});
  testsupport::WriteBytes(dir.File("bomb.png"), testsupport::PngDeclaringSize(30000, 30000));
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The loader has to recognise the file type without waiting, or the test would never finish.
  ASSERT_EQ(mkfifo(dir.File("fifo.png").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir.File("missing.png"), "open " + dir.File("missing.png") + ": No such file or directory"},
      {dir.Path().string(), "read " + dir.Path().string() + ": is a directory"},
      {dir.File("fifo.png"),
       "read " + dir.File("fifo.png") + ": not a regular file"},  // and no hang
      {dir.File("photo.jpg"), "png: "},
      {dir.File("bomb.png"), "png: image width exceeds user limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    config::RuntimeConfig cfg;
    cfg.BackgroundImagePath = c.path;
    auto bg = LoadBackgroundImage(cfg);
    ASSERT_FALSE(bg.has_value());
    // rfind with position 0 can match only at the start, so this is a prefix test. The expected
    // text may thus stop after "png: " and leave the rest of the decoder's message open.
    EXPECT_EQ(bg.error().Text().rfind(c.error, 0), 0u) << bg.error().Text();
  }
}

}  // namespace
}  // namespace renderer
