#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace renderer {

// What the frame and thumbnail say: the title and, when given, the episode number.
struct PodcastMeta {
  std::string Title;
  std::optional<int64_t> Episode;  // absent: no episode number is drawn
};

}  // namespace renderer
