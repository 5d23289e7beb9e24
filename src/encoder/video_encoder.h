#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/rect.h"
#include "binding/binding.h"
#include "encoder/config.h"
#include "encoder/convert.h"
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
//
// In software, x264_encoder_encode does much of its work on the thread that calls it (picture
// copy, lookahead preparation, adaptive-quant analysis) before its own frame threads take over.
// So the software path has an encode thread of its own: writeFrameRGBA converts the frame into
// one of two YUV slots and hands it over, and the codec calls and packet writes happen there,
// overlapping with the caller's next frame. The hardware paths stay on the caller.
class videoEncoder {
 public:
  ~videoEncoder() { close(); }
  videoEncoder(const videoEncoder&) = delete;
  videoEncoder& operator=(const videoEncoder&) = delete;

  // Starts the software encode thread, which hands its packets to `writer` (from that thread);
  // nothing for a hardware encoder. Frames are taken only once it runs; call it once the
  // container's header is written.
  base::Status startEncodeThread(PacketWriter writer);

  // Encodes one RGBA frame of Width x Height x 4 bytes. In hardware the packets it yields go to
  // `writer` at once; in software the frame is queued for the encode thread, and a failure there
  // comes back from the next call (and from every one after it: no frame is taken after it).
  // With `changed`, the frame differs from the one given to the call before only inside those
  // rectangles, and only what differs from a buffer's last conversion is converted again.
  base::Status writeFrameRGBA(std::span<const uint8_t> rgba, AVPacket* pkt,
                              const PacketWriter& writer,
                              std::optional<std::span<const base::Rect>> changed = std::nullopt);
  // Waits for the queued frames, stops the encode thread, then drains the encoder into `writer`.
  // A failure of the thread not yet reported comes back here. Nothing once closed.
  base::Status flush(AVPacket* pkt, const PacketWriter& writer);
  // Stops the encode thread and releases everything but the stream (the container's); a second
  // call does nothing.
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
  void noteChanges(std::optional<std::span<const base::Rect>> changed);

  void encodeLoop();
  void stopEncodeThread();

  Config config_;
  AVStream* stream_ = nullptr;  // owned by the container
  binding::CodecContextPtr codec_;
  std::optional<HWEncoder> hwEncoder_;
  binding::BufferRefPtr hwDeviceCtx_;
  binding::BufferRefPtr hwFramesCtx_;
  binding::FramePtr hwNV12Frame_;
  binding::FramePtr hwFrame_;
  // The software path's two YUV slots; a slot is the caller's until queued, then the encode
  // thread's until it has been sent and its packets written.
  std::array<binding::FramePtr, 2> swYUVFrames_;
  // Per converted buffer (the two slots, or the NV12 staging frame), where it no longer matches
  // the latest frame given. A slot's own encoding never writes to it, so what it last held
  // stays until it is converted into again.
  std::vector<staleMap> stale_;
  binding::FramePtr rgbaFrame_;
  std::unique_ptr<yuv::RowPool> rowPool_;
  AVPixelFormat inputPixFmt_ = AV_PIX_FMT_YUV420P;
  int64_t nextPts_ = 0;

  // The encode thread and its hand-off. The thread owns threadPkt_ and, while it runs, the codec.
  std::thread encodeThread_;
  PacketWriter threadWriter_;
  binding::PacketPtr threadPkt_;
  size_t nextSlot_ = 0;  // the slot the caller fills next (caller only)
  std::mutex mu_;
  std::condition_variable frameQueued_;  // the thread waits on it
  std::condition_variable slotFreed_;    // the caller waits on it
  // Guarded by mu_:
  std::array<bool, 2> slotBusy_{};
  std::array<size_t, 2> queue_{};  // slots in the order given
  size_t queueHead_ = 0;
  size_t queued_ = 0;
  bool stopping_ = false;
  std::optional<base::Error> failure_;
  bool failureReported_ = false;
};

// Adds the video stream to `output`, chooses the encoder (a hardware one whose device opens, else
// x264, silently), configures and opens it.
base::Result<std::unique_ptr<videoEncoder>> newVideoEncoder(AVFormatContext* output,
                                                            const Config& config);
base::Result<std::unique_ptr<videoEncoder>> newVideoEncoderWithHooks(AVFormatContext* output,
                                                                     const Config& config,
                                                                     const hwHooks& hooks);

// Sets one option; a failure is ignored (an unset option is left to the encoder's default).
void setEncoderOption(binding::DictPtr& dict, std::string_view key, std::string_view value);

}  // namespace encoder
