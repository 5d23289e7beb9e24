#include "encoder/config.h"

#include "binding/binding.h"

namespace encoder {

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
    if (auto st = writer(pkt); !st) return st;
  }
}

}  // namespace encoder
