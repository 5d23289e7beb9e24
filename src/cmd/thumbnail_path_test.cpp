/*
 * Runs thumbnailOutputPath over a table of outputs and wanted paths, including a dot in a
 * directory name, a name with two extensions, a path ending in a slash and an empty output.
 */
#include "cmd/thumbnail_path.h"

#include <gtest/gtest.h>

namespace cmd {
namespace {

TEST(ThumbnailOutputPathTest, ReplacesLastExtension) {
  struct Case {
    const char* output;
    const char* want;
  };
  const Case cases[] = {
      {"out.mp4", "out.png"},
      {"out", "out.png"},
      {"dir.old/out", "dir.old/out.png"},
      {"a/b.tar.mp4", "a/b.tar.png"},
      {"out.", "out.png"},
      {".mp4", ".png"},
      {"clip.png", "clip.png"},
      {"/abs/dir.d/clip.mkv", "/abs/dir.d/clip.png"},
      {"dir/", "dir/.png"},
      {"", ".png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thumbnailOutputPath(c.output), c.want) << c.output;
  }
}

}  // namespace
}  // namespace cmd
