/*
 * Tests the PNG decoder and encoder in both directions: hand-made pixels are written by a helper
 * and then decoded, bad headers must be refused with an expected message, and encoded images are
 * read back through a helper that reports colour type and RGBA bytes. The last test compares whole
 * files with those libspng writes when called directly, which ties the output of EncodePng to the
 * library's own filter choice. Tests that need files keep them in a temporary directory of their
 * own.
 */
#include "renderer/png.h"

#include <gtest/gtest.h>

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "renderer/builtin_files.h"

#include "tests/support/png.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/temp_dir.h"

namespace renderer {
namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> out;
  // The variable is an int so that a 0xFF byte, returned as 255, stays distinct from EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

TEST(DecodePng, PremultipliesStraightAlpha) {
  testsupport::TempDir dir;
  // One translucent, one opaque and one transparent pixel. Decoding computes (c * a + 127) / 255,
  // so 200 at alpha 128 gives 25727 / 255 = 100; the opaque pixel is left as it is, and alpha 0
  // clears the colour.
  std::vector<uint8_t> px = {200, 100, 50, 128, /**/ 10, 20, 30, 255, /**/ 255, 255, 255, 0};
  testsupport::WritePng(dir.File("a.png"), 3, 1, px);
  auto img = DecodePng(fileBytes(dir.File("a.png")));
  ASSERT_TRUE(img.has_value()) << img.error().Text();
  ASSERT_EQ(img->Width(), 3);
  ASSERT_EQ(img->Height(), 1);
  const std::vector<uint8_t> got(img->Pixels().begin(), img->Pixels().end());
  EXPECT_EQ(got, (std::vector<uint8_t>{100, 50, 25, 128, 10, 20, 30, 255, 0, 0, 0, 0}));
}

TEST(DecodePng, RefusesBadInputWithTheDecodersReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  std::vector<uint8_t> truncated = testsupport::PngDeclaringSize(4, 4);
  // Twenty bytes stop inside IHDR: 8 of signature, 8 of chunk length and type, 4 of width.
  truncated.resize(20);
  // Both bombs break the 16384 limit on a side, which libspng enforces. 10000x10000 passes that
  // and is stopped by DecodePng's own check, 100,000,000 pixels against 40,000,000. 64x64 passes
  // both limits, so its failure has to come from a later step.
  const Case cases[] = {
      {"empty", {}, "png: "},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, "png: "},
      {"truncated header", truncated, "png: "},
      // Refused from the header alone: nothing near 3.6 GB is ever allocated.
      {"30000x30000 bomb", testsupport::PngDeclaringSize(30000, 30000),
       "png: image width exceeds user limit"},
      {"tall bomb", testsupport::PngDeclaringSize(100, 30000),
       "png: image height exceeds user limit"},
      {"too many pixels", testsupport::PngDeclaringSize(10000, 10000),
       "png: image of 10000x10000 pixels exceeds the limit of 40000000 pixels"},
      {"header promises pixels the data lacks", testsupport::PngDeclaringSize(64, 64), "png: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = DecodePng(c.bytes);
    ASSERT_FALSE(img.has_value());
    // Searching backwards from position 0 makes this a prefix test, so cases that expect just
    // "png: " accept whatever reason follows.
    EXPECT_EQ(img.error().Text().rfind(c.error, 0), 0u) << img.error().Text();
  }
}

TEST(EncodePng, OpaqueImageIsWrittenAsRgb) {
  Image img = Image::New(2, 2);
  const uint8_t px[] = {1, 2, 3, 255, 40, 50, 60, 255, 70, 80, 90, 255, 250, 251, 252, 255};
  std::copy(std::begin(px), std::end(px), img.Pixels().begin());
  auto png = EncodePng(img);
  ASSERT_TRUE(png.has_value());
  testsupport::TempDir dir;
  testsupport::WriteBytes(dir.File("o.png"), *png);
  const testsupport::PngImage read = testsupport::ReadPng(dir.File("o.png"));
  // Colour type 2 is RGB without alpha. The helper still returns four bytes per pixel, so the
  // expected bytes include the alpha of 255.
  EXPECT_EQ(read.colorType, 2);
  EXPECT_EQ(read.rgba, std::vector<uint8_t>(std::begin(px), std::end(px)));
}

TEST(EncodePng, TranslucentImageIsWrittenAsStraightRgba) {
  Image img = Image::New(3, 1);
  // Premultiplied: (100, 50, 25) at alpha 128 is straight (199, 100, 50).
  const uint8_t px[] = {100, 50, 25, 128, 9, 9, 9, 255, 0, 0, 0, 0};
  std::copy(std::begin(px), std::end(px), img.Pixels().begin());
  auto png = EncodePng(img);
  ASSERT_TRUE(png.has_value());
  testsupport::TempDir dir;
  testsupport::WriteBytes(dir.File("t.png"), *png);
  const testsupport::PngImage read = testsupport::ReadPng(dir.File("t.png"));
  EXPECT_EQ(read.colorType, 6);
  // Encoding computes (c * 255 + a / 2) / a: 100 at alpha 128 gives 25564 / 128 = 199.
  // Premultiplying loses precision, so a straight 200 that decodes to 100 comes back as 199.
  EXPECT_EQ(read.rgba, (std::vector<uint8_t>{199, 100, 50, 128, 9, 9, 9, 255, 0, 0, 0, 0}));
}

// libspng's own encoding of straight 8-bit pixels, every filter allowed.
std::vector<uint8_t> spngEncode(const std::vector<uint8_t>& straight, int width, int height,
                                bool alpha) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(width);
  ihdr.height = static_cast<uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  std::vector<uint8_t> out;
  // On failure the result stays empty, which cannot equal an encoded file, so the comparison fails
  // visibly.
  if (spng_encode_image(ctx, straight.data(), straight.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE) == 0) {
    size_t len = 0;
    int err = 0;
    // The buffer now belongs to the caller, so it is copied out and freed here, apart from the
    // context.
    auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
    if (buf != nullptr) out.assign(buf, buf + len);
    std::free(buf);
  }
  spng_ctx_free(ctx);
  return out;
}

// The rows' filters are chosen ahead, in bands, and handed to libspng one by one: the file must
// be byte for byte the one libspng writes when it chooses them itself.
TEST(EncodePng, SameFileAsLibspngChoosingItsOwnFilters) {
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const auto noise = [&](int w, int h, bool alpha) {
    Image img = Image::New(w, h);
    std::span<uint8_t> px = img.Pixels();
    for (size_t i = 0; i < px.size(); i += 4) {
      const uint8_t a = alpha ? static_cast<uint8_t>(rng() % 256) : 255;
      // Keeps each colour at or below alpha, as premultiplied pixels require; alpha 0 leaves only
      // 0.
      for (size_t c = 0; c < 3; ++c) px[i + c] = static_cast<uint8_t>(rng() % (a + 1));
      px[i + 3] = a;
    }
    return img;
  };
  const auto gradient = [](int w, int h) {
    Image img = Image::New(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = img.Row(y) + static_cast<size_t>(x) * 4;
        // The divisor is at least 1, so a one-pixel width does not divide by zero.
        p[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
        p[1] = static_cast<uint8_t>(y * 7);
        p[2] = static_cast<uint8_t>((x ^ y) & 0xF0);
        p[3] = 255;
      }
    }
    return img;
  };
  struct Case {
    const char* name;
    Image img;
  };
  std::vector<Case> cases;
  // The narrow sizes reach the filter edge cases: one pixel has no neighbour to the left or above,
  // and a one-pixel column never has one to the left.
  cases.push_back({"onePixel", noise(1, 1, false)});
  cases.push_back({"narrowColumn", noise(1, 37, false)});
  cases.push_back({"noiseRgb", noise(333, 211, false)});
  cases.push_back({"noiseRgba", noise(257, 190, true)});
  cases.push_back({"gradient", gradient(1280, 720)});
  auto thumb = BuiltInFiles().ReadFile("assets/thumb.png");
  ASSERT_TRUE(thumb.has_value());
  auto picture = DecodePng(*thumb);
  ASSERT_TRUE(picture.has_value());
  cases.push_back({"builtInThumbnailPicture", std::move(*picture)});

  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = EncodePng(c.img);
    ASSERT_TRUE(png.has_value()) << png.error().Text();
    testsupport::WriteBytes(dir.File("o.png"), *png);
    const testsupport::PngImage read = testsupport::ReadPng(dir.File("o.png"));
    const bool alpha = read.colorType == 6;
    std::vector<uint8_t> straight;
    // Rebuilds libspng's input from the file just written, dropping alpha for RGB. Both encoders
    // then start from the same straight pixels, and rounding while undoing the premultiplication
    // cannot cause a difference.
    for (size_t i = 0; i < read.rgba.size(); i += 4) {
      straight.insert(straight.end(), read.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                      read.rgba.begin() + static_cast<std::ptrdiff_t>(i + (alpha ? 4 : 3)));
    }
    EXPECT_TRUE(*png == spngEncode(straight, c.img.Width(), c.img.Height(), alpha));
  }
}

}  // namespace
}  // namespace renderer
