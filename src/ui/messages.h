#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace ui {

// Messages the worker posts to the live view. Each is handed over whole: the view keeps the
// texts and sequences without copying, so the sender must not change them after posting.

// Posted during pass 1. The view shows only Frame, TotalFrames and Duration.
struct AnalysisProgress {
  int64_t Frame = 0;               // frames analysed so far
  int64_t TotalFrames = 0;         // estimated pass-1 frames; 0 when there is no estimate
  double CurrentRMS = 0;           // linear RMS of the frame just analysed
  double CurrentPeak = 0;          // largest of that frame's raw bar magnitudes
  std::vector<double> BarHeights;  // that frame's 64 raw magnitudes, in frequency order
  base::Duration Duration{0};      // time since pass 1 began
};

// Posted once, after pass 1 succeeded.
struct AnalysisComplete {
  double PeakMagnitude = 0;    // linear
  double RMSLevel = 0;         // linear
  double DynamicRange = 0;     // peak / RMS, 0 when RMS is 0
  base::Duration Duration{0};  // length of the audio
  double OptimalScale = 0;
  base::Duration AnalysisTime{0};
};

// Posted during pass 2, at most every 30 ms.
struct RenderProgress {
  int64_t Frame = 0;          // number (from 1) of the frame just written
  int64_t TotalFrames = 0;    // pass 1's frame count
  base::Duration Elapsed{0};  // since pass 2 was set up
  // The 64 drawn bar heights in pixels, left-to-right screen order; empty until pass 2 draws.
  std::vector<double> BarHeights;
  int64_t FileSize = 0;      // bytes so far; 0 when unknown
  std::string Preview;       // preview text, or empty when this message carries none
  int64_t PreviewFrame = 0;  // frame that Preview shows
  std::string VideoCodec;    // "H.264 1280×720"
  std::string AudioCodec;    // "AAC 44.1㎑ mono"
  std::string EncoderName;   // FFmpeg encoder name, "libx264" for software
};

// Posted once at the end of pass 2. On failure only Err and AssetWarnings are set.
struct RenderComplete {
  std::string OutputFile;
  int64_t FileSize = 0;
  int64_t TotalFrames = 0;
  base::Duration VisTime{0};     // spectrum, bars and drawing
  base::Duration EncodeTime{0};  // video encoding
  base::Duration AudioTime{0};   // reading, audio encoding and window sliding
  base::Duration TotalTime{0};   // since the run began
  base::Duration ThumbnailTime{0};
  int64_t SamplesProcessed = 0;
  std::string EncoderName;
  bool EncoderIsHW = false;
  std::vector<std::string> AssetWarnings;
  std::optional<base::Error> Err;
};

}  // namespace ui
