#include "renderer/picture.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/support/png.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/temp_dir.h"

namespace renderer {
namespace {

// The picture comes back at its own size and pixels; fitting it to the video is each caller's
// business, with a filter of its own.
TEST(LoadPicture, UserPathWinsOverTheBuiltInAndKeepsItsSize) {
  testsupport::TempDir dir;
  testsupport::WritePng(dir.File("small.png"), 3, 2,
                        testsupport::SolidRgba(3, 2, 10, 200, 30, 255));
  struct Case {
    const char* name;
    std::optional<std::string> path;
    int width, height;
  };
  const Case cases[] = {
      {"user picture", dir.File("small.png"), 3, 2},
      {"built-in picture", std::nullopt, 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = LoadPicture(c.path, "assets/bg.png");
    ASSERT_TRUE(img.has_value()) << img.error().Text();
    EXPECT_EQ(img->Width(), c.width);
    EXPECT_EQ(img->Height(), c.height);
  }
  auto img = LoadPicture(dir.File("small.png"), "assets/bg.png");
  ASSERT_TRUE(img.has_value());
  const uint8_t* p = img->At(2, 1);
  EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}),
            (std::array<uint8_t, 4>{10, 200, 30, 255}));
}

TEST(LoadPicture, MissingBuiltInFileIsAnError) {
  auto img = LoadPicture(std::nullopt, "assets/none.png");
  ASSERT_FALSE(img.has_value());
  EXPECT_EQ(img.error().Text(), "open assets/none.png: file does not exist");
}

}  // namespace
}  // namespace renderer
