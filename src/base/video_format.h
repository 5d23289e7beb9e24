#pragma once

// The format of the video this program makes, defined once: the renderer draws frames of this
// size, the encoder writes them at this rate, both passes step through the audio one frame's hop
// (sample rate ÷ frame rate on average, audio::FrameStartSample) at a time, and the view turns
// frame counts into seconds with it.
// Pass 2 renders exactly the frames pass 1 counted, so both must take the rate from here.

#include <cstddef>

namespace base {

inline constexpr int kVideoWidth = 1280;
inline constexpr int kVideoHeight = 720;
inline constexpr int kVideoFPS = 30;

// Frames are RGBA, 8 bits a channel, rows packed without padding.
inline constexpr int kVideoBytesPerPixel = 4;
inline constexpr std::size_t kVideoFrameBytes =
    std::size_t{kVideoWidth} * kVideoHeight * kVideoBytesPerPixel;

// The audio window each frame's spectrum is taken over, in samples (the transform's length).
inline constexpr std::size_t kWindowSamples = 2048;

// H.264 in 4:2:0 halves the chroma planes both ways.
static_assert(kVideoWidth % 2 == 0 && kVideoHeight % 2 == 0, "4:2:0 needs even dimensions");

}  // namespace base
