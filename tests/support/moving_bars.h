#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// Fills `rgba` (resized to width x height x 4) with an opaque frame of 64 vertical bars over a
// dark gradient, the bar heights moving with `frameIndex`: a stand-in for a rendered frame.
void MovingBarsFrame(std::vector<uint8_t>& rgba, int width, int height, int frameIndex);

}  // namespace testsupport
