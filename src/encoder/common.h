#pragma once

// The small steps that the encoder facade and both encoders share: naming a failed FFmpeg call
// and marking where in its stream a failure happened, handing an encoder's packets to its
// writer, and starting and reporting an encode thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/error.h"
#include "encoder/config.h"

namespace encoder {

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
base::Status receiveAndWritePackets(AVCodecContext* codec, AVPacket* pkt,
                                    const PacketWriter& writer, std::string_view operation,
                                    int64_t defaultDuration = 0);

// Runs `body` on `thread`; "failed to start <what>: <reason>" when the system has no thread to
// give. Only at start-up, so the std::function costs nothing per frame.
base::Status startThread(std::thread& thread, std::string_view what, std::function<void()> body);

// What a flush returns once its encode thread is joined: the drain's own result `st`, with a
// thread failure that no write has reported yet in front of it (and then marked reported).
base::Status withUnreportedFailure(const std::optional<base::Error>& failure, bool& reported,
                                   base::Status st);

}  // namespace encoder
