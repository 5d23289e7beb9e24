#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "binding/binding.h"
#include "encoder/config.h"
#include "encoder/hw_registry.h"
#include "yuv/row_pool.h"

namespace encoder {

// One codec private option.
struct hwEncoderOption {
  std::string_view key;
  std::string_view value;

  friend bool operator==(const hwEncoderOption&, const hwEncoderOption&) = default;
};

// The option list of a hardware family, in the order applied.
std::vector<hwEncoderOption> hwEncoderOptions(hwEncoderOptionPolicy policy);
// The x264 settings, under the names FFmpeg's libx264 wrapper takes.
std::span<const hwEncoderOption> softwareEncoderOptions();
// The pixel format frames are prepared in for a registry row: the row's own for software, RGBA
// for a family that takes RGBA, else NV12 for an upload to GPU surfaces.
AVPixelFormat inputPixelFormatForRegistryEntry(const hwEncoderRegistryEntry& row);

// The two steps of the encoder choice that touch the machine: picking a hardware encoder for
// the requested family, and opening its device. Tests put stand-ins here.
struct hwHooks {
  std::optional<HWEncoder> (*select)(std::string_view type) = &SelectBestEncoder;
  base::Result<int> (*openDevice)(binding::BufferRefPtr& device, AVHWDeviceType type,
                                  const char* deviceName) = &binding::AVHWDeviceCtxCreate;
};

// The H.264 stream (stream 0): RGBA frames in, through x264 in software or a hardware encoder.
class videoEncoder {
 public:
  ~videoEncoder() { close(); }
  videoEncoder(const videoEncoder&) = delete;
  videoEncoder& operator=(const videoEncoder&) = delete;

  // Encodes one RGBA frame of Width x Height x 4 bytes and writes the packets it yields.
  base::Status writeFrameRGBA(std::span<const uint8_t> rgba, AVPacket* pkt,
                              const PacketWriter& writer);
  // Drains the encoder at the end of the stream; nothing once closed.
  base::Status flush(AVPacket* pkt, const PacketWriter& writer);
  // Releases everything but the stream (the container's); a second call does nothing.
  void close();

  // The hardware encoder's FFmpeg name, else "libx264".
  std::string encoderName() const;
  bool isHardware() const { return hwEncoder_.has_value(); }

  AVStream* stream() const { return stream_; }
  AVCodecContext* codec() const { return codec_.get(); }
  AVPixelFormat inputPixFmt() const { return inputPixFmt_; }
  int64_t nextPts() const { return nextPts_; }

 private:
  friend base::Result<std::unique_ptr<videoEncoder>> newVideoEncoderWithHooks(
      AVFormatContext* output, const Config& config, const hwHooks& hooks);

  videoEncoder(const Config& config, std::unique_ptr<yuv::RowPool> pool)
      : config_(config), rowPool_(std::move(pool)) {}

  base::Result<const AVCodec*> selectCodec(const hwHooks& hooks);
  bool createHWDeviceContext(const hwHooks& hooks);
  base::Status configurePixelFormat();
  base::Status setupHWFramesContext(AVPixelFormat surfaceFormat);
  void setHWEncoderOptions(binding::DictPtr& dict) const;
  void setSoftwareEncoderOptions(binding::DictPtr& dict) const;

  base::Status writeFrameRGBASoftware(std::span<const uint8_t> rgba, AVPacket* pkt,
                                      const PacketWriter& writer);
  base::Status writeFrameRGBADirect(std::span<const uint8_t> rgba, AVPacket* pkt,
                                    const PacketWriter& writer);
  base::Status writeFrameHWUpload(std::span<const uint8_t> rgba, AVPacket* pkt,
                                  const PacketWriter& writer);
  base::Status receiveAndWritePackets(AVPacket* pkt, const PacketWriter& writer);

  Config config_;
  AVStream* stream_ = nullptr;  // owned by the container
  binding::CodecContextPtr codec_;
  std::optional<HWEncoder> hwEncoder_;
  binding::BufferRefPtr hwDeviceCtx_;
  binding::BufferRefPtr hwFramesCtx_;
  binding::FramePtr hwNV12Frame_;
  binding::FramePtr hwFrame_;
  binding::FramePtr swYUVFrame_;
  binding::FramePtr rgbaFrame_;
  std::unique_ptr<yuv::RowPool> rowPool_;
  AVPixelFormat inputPixFmt_ = AV_PIX_FMT_YUV420P;
  int64_t nextPts_ = 0;
};

// Adds the video stream to `output`, chooses the encoder (a hardware one whose device opens, else
// x264, silently), configures and opens it.
base::Result<std::unique_ptr<videoEncoder>> newVideoEncoder(AVFormatContext* output,
                                                            const Config& config);
base::Result<std::unique_ptr<videoEncoder>> newVideoEncoderWithHooks(
    AVFormatContext* output, const Config& config, const hwHooks& hooks);

// Sets one option; a failure is ignored (an unset option is left to the encoder's default).
void setEncoderOption(binding::DictPtr& dict, std::string_view key, std::string_view value);

}  // namespace encoder
