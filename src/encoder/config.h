#pragma once

#include <cstdint>
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/packet.h>
}

#include "base/error.h"
#include "encoder/hw_registry.h"

namespace encoder {

// What pass 2 asks of the encoder; checked by New.
struct Config {
  std::string OutputPath;     // the output file; its name selects the container
  int64_t Width = 0;          // frame width in pixels
  int64_t Height = 0;         // frame height in pixels
  int64_t Framerate = 0;      // frames per second
  int64_t SampleRate = 0;     // the input's audio rate in Hz; 0 or less: no audio stream
  int64_t AudioChannels = 0;  // 0, 1 or 2; 0 counts as 1
  HWAccelType HWAccel;        // requested encoder family; empty counts as "auto"
};

// Stores one encoded packet (in its codec's time base) in the container and leaves the packet
// empty for reuse, whatever the outcome. Made once per encoder, so passing it costs nothing.
using PacketWriter = std::function<base::Status(AVPacket*)>;

}  // namespace encoder
