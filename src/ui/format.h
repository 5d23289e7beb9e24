#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace ui {

// "0s"; "%dms" below one second (negative spans too); else "%.1fs".
std::string formatDuration(base::Duration d);

// Whole seconds (halves away from zero; negative spans count as 0) as "mm:ss" or "h:mm:ss".
std::string formatClock(base::Duration d);

// A byte count in units of 1024: "0㎆", "%d B", "%.1f KB", "%.1f㎆", "%.1f㎇".
std::string formatSizeGlyph(int64_t n);

// The description's first word and the words after it, up to (not including) the first that
// holds "×" or is "mono" or "stereo", joined by single blanks; unchanged when it has no words.
std::string compactCodec(std::string_view description);

// "<video> (<encoder>) · <audio>", each codec compacted and bold, the encoder in muted grey;
// pieces whose description is empty are left out (the encoder goes only beside a video codec).
std::string renderCodecInfo(std::string_view video, std::string_view audio,
                            std::string_view encoder);

// Appends left, then enough blanks (at least one) for right to end at `width` cells, then right;
// left alone when right is empty.
void writeFrameLine(std::string& buf, std::string_view left, std::string_view right, int width);

}  // namespace ui
