#pragma once

#include <string>
#include <string_view>

namespace cmd {

// The thumbnail's path beside the video: the output path with its last extension (if any) replaced
// by ".png". An output that already ends in ".png" gives itself.
std::string thumbnailOutputPath(std::string_view output);

}  // namespace cmd
