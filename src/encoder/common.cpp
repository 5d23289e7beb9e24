/*
 * Turns FFmpeg results into errors that name the operation, moves finished packets from a codec to
 * a writer, and starts and settles encode threads. A failed packet write is wrapped in a node that
 * holds the packet's timestamp and time base. FailedFrame later searches the error for that node
 * and turns the timestamp into a video frame number.
 */
#include "encoder/common.h"

#include <memory>
#include <system_error>
#include <utility>

#include "binding/binding.h"

namespace encoder {
namespace {

// The mark of markFailedAt: the cause, and where in its stream it happened.
class failedAt final : public base::ErrorNode {
 public:
  // The cause becomes a child node, so a search through the marked error still finds it.
  failedAt(const base::Error& cause, int64_t pts, AVRational timeBase)
      : base::ErrorNode(cause.Text(), {cause.NodePtr()}), pts_(pts), timeBase_(timeBase) {}

  int64_t pts() const { return pts_; }
  AVRational timeBase() const { return timeBase_; }

 private:
  int64_t pts_;
  AVRational timeBase_;
};

}  // namespace

base::Error markFailedAt(const base::Error& cause, int64_t pts, AVRational timeBase) {
  return base::Error(std::make_shared<failedAt>(cause, pts, timeBase));
}

std::optional<int64_t> FailedFrame(const base::Error& err, int64_t framerate) {
  const auto* mark = base::As<failedAt>(err);
  // A rate or time base of zero or less gives no frame length to divide by.
  if (mark == nullptr || framerate <= 0 || mark->timeBase().num <= 0 || mark->timeBase().den <= 0) {
    return std::nullopt;
  }
  // An AAC stream begins with a priming frame before time zero.
  if (mark->pts() <= 0) return 0;
  // Rounding down names the frame being shown: at 30 frames a second, 5879 in 1/44100 is 3.9993
  // frames and gives 3.
  return binding::AVRescaleQRnd(mark->pts(), mark->timeBase(),
                                binding::AVMakeQ(1, static_cast<int>(framerate)), AV_ROUND_DOWN);
}

base::Status checkFFmpeg(int result, const std::optional<base::Error>& err,
                         std::string_view operation) {
  if (err.has_value()) return base::Fail(base::Wrap("{}: {}", operation, *err));
  if (result < 0) return base::Fail(base::Wrap("{}: {}", operation, binding::AVError(result)));
  return base::Ok();
}

base::Status checkFFmpeg(const base::Result<int>& result, std::string_view operation) {
  if (!result.has_value()) return base::Fail(base::Wrap("{}: {}", operation, result.error()));
  return base::Ok();
}

base::Status receiveAndWritePackets(AVCodecContext* codec, AVPacket* pkt,
                                    const PacketWriter& writer, std::string_view operation,
                                    int64_t defaultDuration) {
  for (;;) {
    auto got = binding::AVCodecReceivePacket(codec, pkt);
    if (!got) {
      if (base::Is(got.error(), binding::AVErrorEAgain()) ||
          base::Is(got.error(), binding::AVErrorEOF())) {
        return base::Ok();
      }
      return base::Fail(base::Wrap("{}: {}", operation, got.error()));
    }
    // Filled in before the write, because the writer empties the packet.
    if (defaultDuration > 0 && pkt->duration <= 0) pkt->duration = defaultDuration;
    // The writer leaves the packet empty, so its timestamp is kept first.
    const int64_t pts = pkt->pts;
    if (auto st = writer(pkt); !st) {
      // With no timestamp there is no place to mark, so FailedFrame will find none.
      if (pts == AV_NOPTS_VALUE) return st;
      return base::Fail(markFailedAt(st.error(), pts, codec->time_base));
    }
  }
}

base::Status startThread(std::thread& thread, std::string_view what, std::function<void()> body) {
  // Assigning to a joinable std::thread ends the program, so a thread that has finished but is not
  // yet joined is refused too.
  if (thread.joinable()) return base::Fail(base::Errorf("{} already running", what));
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("failed to start {}: {}", what, e.what()));
  }
  return base::Ok();
}

base::Status withUnreportedFailure(const std::optional<base::Error>& failure, bool& reported,
                                   base::Status st) {
  if (!failure || reported) return st;
  // Set before returning, so a later flush with the same flag doesn't report this failure twice.
  reported = true;
  if (st) return base::Fail(*failure);
  return base::Fail(base::Error::Join({*failure, st.error()}));
}

}  // namespace encoder
