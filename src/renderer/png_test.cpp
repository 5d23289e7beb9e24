#include "renderer/png.h"

#include <gtest/gtest.h>

#include "tests/support/png.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/temp_dir.h"

namespace renderer {
namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> out;
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

TEST(DecodePng, PremultipliesStraightAlpha) {
  testsupport::TempDir dir;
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
  truncated.resize(20);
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
  EXPECT_EQ(read.rgba, (std::vector<uint8_t>{199, 100, 50, 128, 9, 9, 9, 255, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace renderer
