#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"
#include "config/runtime_config.h"
#include "renderer/image.h"
#include "renderer/text.h"

namespace renderer {

// Writes the episode's PNG thumbnail, of the video's size: the thumbnail picture with the title
// in large bold type over two lines, tilted 3° so that it rises to the right.
base::Status GenerateThumbnail(const std::string& outputPath, std::string_view title,
                               const config::RuntimeConfig& cfg);

// The pieces, in the order GenerateThumbnail uses them.
base::Result<Image> loadThumbnailBackground(const config::RuntimeConfig& cfg);
std::pair<std::string, std::string> splitTitle(std::string_view title);
double findOptimalFontSize(const Font& font, std::string_view line1, std::string_view line2);
void drawThumbnailText(Image& background, const Face& face, std::string_view line1,
                       std::string_view line2, const config::RuntimeConfig& cfg);
// Draws `text` centred on a canvas of width `canvasWidth`, baseline at row `baseline`. `canvas`
// holds the part of that canvas whose top left corner is (originX, originY).
void drawCenteredLineOnTemp(Image& canvas, const Face& face, std::string_view text,
                            int64_t canvasWidth, int64_t baseline, const config::RuntimeConfig& cfg,
                            int64_t originX = 0, int64_t originY = 0);
Color getThumbnailTextColor(const config::RuntimeConfig& cfg);
// The system calls of a save that can fail part-way. Each left null is the system's own; tests
// give ones that fail.
struct SaveCalls {
  int (*open)(const char* path, int flags, mode_t mode) = nullptr;        // open(2)
  int (*fallocate)(int fd, int mode, off_t offset, off_t len) = nullptr;  // fallocate(2)
  base::UniqueFd::CloseFunc close = nullptr;                              // close(2)
};

// Writes `img` as a PNG file, whole or not at all: an existing file is replaced only by a
// complete new one, and a save that fails leaves it as it was. A failing close fails like a
// failing write.
base::Status saveThumbnail(const Image& img, const std::string& path, const SaveCalls& calls = {});

}  // namespace renderer
