/*
 * Builds statuses from FFmpeg results, empties a codec's ready packets into a writer, and starts
 * and settles an encode thread. Nothing is kept between calls: the thread, the packet and the
 * reported flag belong to the caller.
 */
#include "encoder/config.h"

#include <system_error>
#include <utility>

#include "binding/binding.h"

namespace encoder {

base::Status checkFFmpeg(int result, const std::optional<base::Error>& err,
                         std::string_view operation) {
  // Tested before `result`, so an error counts even when the number beside it is zero or more.
  if (err.has_value()) return base::Fail(base::Wrap("{}: {}", operation, *err));
  if (result < 0) return base::Fail(base::Wrap("{}: {}", operation, binding::AVError(result)));
  return base::Ok();
}

base::Status checkFFmpeg(const base::Result<int>& result, std::string_view operation) {
  if (!result.has_value()) return base::Fail(base::Wrap("{}: {}", operation, result.error()));
  return base::Ok();
}

base::Status receiveAndWritePackets(AVCodecContext* codec, AVPacket* pkt, const PacketWriter& writer,
                                    std::string_view operation, int64_t defaultDuration) {
  for (;;) {
    auto got = binding::AVCodecReceivePacket(codec, pkt);
    if (!got) {
      if (base::Is(got.error(), binding::AVErrorEAgain()) ||
          base::Is(got.error(), binding::AVErrorEOF())) {
        return base::Ok();
      }
      return base::Fail(base::Wrap("{}: {}", operation, got.error()));
    }
    if (defaultDuration > 0 && pkt->duration <= 0) pkt->duration = defaultDuration;
    // The writer's failure is passed on as it is, without `operation`, and packets still waiting
    // in the codec stay there.
    if (auto st = writer(pkt); !st) return st;
  }
}

base::Status startThread(std::thread& thread, std::string_view what, std::function<void()> body) {
  if (thread.joinable()) return base::Fail(base::Errorf("{} already running", what));
  try {
    // If the constructor throws, `thread` stays unjoinable, so another start can be tried.
    thread = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("failed to start {}: {}", what, e.what()));
  }
  return base::Ok();
}

base::Status withUnreportedFailure(const std::optional<base::Error>& failure, bool& reported,
                                   base::Status st) {
  // A failure that was already reported is left out, and `st` stands alone.
  if (!failure || reported) return st;
  reported = true;
  if (st) return base::Fail(*failure);
  return base::Fail(base::Error::Join({*failure, st.error()}));
}

}  // namespace encoder
