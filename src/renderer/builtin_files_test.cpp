/*
 * Checks the embedded files three ways: the exact set of names, the pictures against their
 * originals, and the fonts by size and leading bytes. The picture test reads the source tree under
 * ORVANE_SOURCE_DIR, so that tree must be present when it runs.
 */
#include "renderer/builtin_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace renderer {
namespace {

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check.
std::vector<uint8_t> readSourceFile(const std::string& relative) {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltInFiles, HoldsTheFourFilesUnderTheirNames) {
  // The order of names is free, but a missing or extra one fails.
  EXPECT_THAT(BuiltInFiles().Names(), testing::UnorderedElementsAre(
                                          "assets/bg.png", "assets/thumb.png",
                                          "assets/Manrope-Regular.ttf", "assets/Manrope-Bold.ttf"));
}

TEST(BuiltInFiles, PicturesAreTheRepositoryFilesByteForByte) {
  for (const char* name : {"bg.png", "thumb.png"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> expected =
        readSourceFile(std::string("src/renderer/assets/") + name);
    // Without this, an unreadable original would compare equal to an empty embedded file.
    ASSERT_FALSE(expected.empty());
    auto data = BuiltInFiles().ReadFile(std::string("assets/") + name);
    ASSERT_TRUE(data.has_value()) << data.error().Text();
    EXPECT_TRUE(std::equal(data->begin(), data->end(), expected.begin(), expected.end()));
  }
}

TEST(BuiltInFiles, FontsAreTrueType) {
  for (const char* name : {"assets/Manrope-Regular.ttf", "assets/Manrope-Bold.ttf"}) {
    SCOPED_TRACE(name);
    auto data = BuiltInFiles().ReadFile(name);
    ASSERT_TRUE(data.has_value());
    // Ends the test before the slice below could run past the data.
    ASSERT_GT(data->size(), 10000u);
    // TrueType data opens with version 1.0 as a big-endian 16.16 number, 00 01 00 00.
    EXPECT_EQ(std::vector<uint8_t>(data->begin(), data->begin() + 4),
              (std::vector<uint8_t>{0, 1, 0, 0}));
  }
}

}  // namespace
}  // namespace renderer
