#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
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

// "<operation>: <cause>" when the call failed: its error if it has one, else the AVError of a
// negative result. No error otherwise.
base::Status checkFFmpeg(int result, const std::optional<base::Error>& err,
                         std::string_view operation);
// The same for a binding wrapper's result.
base::Status checkFFmpeg(const base::Result<int>& result, std::string_view operation);

// `cause`, marked with the point of its stream where it happened: the timestamp `pts` (in
// `timeBase`) of the frame whose encoding or packet write failed. The text stays the cause's.
// An encode thread's failure reaches the caller a frame or more later; the mark keeps where.
base::Error markFailedAt(const base::Error& cause, int64_t pts, AVRational timeBase);

// The video frame, at `framerate` frames a second, in whose time a marked failure lies (an
// audio packet's failure names the frame shown while it plays); none when `err` has no mark.
std::optional<int64_t> FailedFrame(const base::Error& err, int64_t framerate);

// Hands every packet the encoder has ready to `writer`, until it asks for more input or has
// ended; any other failure is "<operation>: <cause>". A packet without a duration gets
// `defaultDuration` when that is positive. A failed write is marked with the packet's timestamp.
base::Status receiveAndWritePackets(AVCodecContext* codec, AVPacket* pkt, const PacketWriter& writer,
                                    std::string_view operation, int64_t defaultDuration = 0);

// Runs `body` on `thread`; "failed to start <what>: <reason>" when the system has no thread to
// give. Only at start-up, so the std::function costs nothing per frame.
base::Status startThread(std::thread& thread, std::string_view what, std::function<void()> body);

// What a flush returns once its encode thread is joined: the drain's own result `st`, with a
// thread failure that no write has reported yet in front of it (and then marked reported).
base::Status withUnreportedFailure(const std::optional<base::Error>& failure, bool& reported,
                                   base::Status st);

}  // namespace encoder
