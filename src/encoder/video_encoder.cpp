/*
 * Encodes RGBA frames as H.264 and passes the packets to a writer. The constructor function picks
 * the codec, input format and options once, and the input format then fixes the route of each
 * frame: RGBA straight to the encoder, NV12 staged and uploaded to a hardware surface, or planar
 * YUV queued for an encode thread. Only the software route has that thread; startEncodeThread must
 * run before its first frame, and flush joins it before draining the codec. Each reusable
 * converted buffer has its own stale map, which tells the converter what has changed since that
 * buffer was last filled.
 */
#include "encoder/video_encoder.h"

#include <array>
#include <utility>

#include "encoder/common.h"
#include "encoder/convert.h"

namespace encoder {
namespace {

// Serves encoderName alone; selectCodec finds the software encoder by codec ID.
constexpr std::string_view kSoftwareEncoderName = "libx264";

// x264 through FFmpeg: the generic codec options are "refs", "bf" and "subq" (the wrapper has no
// "ref" or "subme"; such keys would stay unused in the dictionary and x264 would run on its
// preset's values).
constexpr std::array<hwEncoderOption, 7> kSoftwareOptions{{
    {"crf", "24"},
    {"preset", "veryfast"},
    {"tune", "animation"},
    {"profile", "main"},
    {"refs", "1"},
    {"bf", "1"},
    {"subq", "4"},
}};

// Quick Sync devices are tried on the render nodes first, then FFmpeg's default.
constexpr std::array<const char*, 3> kQSVDevices{"/dev/dri/renderD128", "/dev/dri/renderD129",
                                                 nullptr};

base::Status fail(std::string_view text) { return base::Fail(base::Error::New(std::string(text))); }

}  // namespace

// Values are text because they travel through an FFmpeg dictionary. kNone gives an empty list;
// software options come from softwareEncoderOptions instead.
std::vector<hwEncoderOption> hwEncoderOptions(hwEncoderOptionPolicy policy) {
  switch (policy) {
    case hwEncoderOptionPolicy::kNVENC:
      return {{"preset", "p1"},    {"tune", "ull"}, {"rc", "vbr"},       {"cq", "24"},
              {"profile", "main"}, {"bf", "0"},     {"zerolatency", "1"}};
    case hwEncoderOptionPolicy::kQSV:
      return {{"preset", "medium"}, {"global_quality", "24"}, {"profile", "main"}};
    case hwEncoderOptionPolicy::kVAAPI:
      return {{"qp", "24"}, {"profile", "main"}, {"bf", "0"}};
    case hwEncoderOptionPolicy::kVulkan:
      return {{"content", "rendered"}, {"qp", "24"},        {"tune", "ull"},
              {"async_depth", "4"},    {"profile", "main"}, {"b_depth", "1"}};
    case hwEncoderOptionPolicy::kVideoToolbox:
      return {{"profile", "main"}, {"level", "4.1"}, {"realtime", "1"}, {"allow_sw", "0"}};
    case hwEncoderOptionPolicy::kNone:
      break;
  }
  return {};
}

// The span views a constant with static lifetime, so callers may keep it.
std::span<const hwEncoderOption> softwareEncoderOptions() { return kSoftwareOptions; }

AVPixelFormat inputPixelFormatForRegistryEntry(const hwEncoderRegistryEntry& row) {
  // Must come first: the software row's YUV420P would otherwise turn into NV12 below. There, a
  // surface format such as VAAPI gives NV12, the layout staged for upload, while nvenc's RGBA
  // stays as it is.
  if (row.accelType == kHWAccelNone) return row.runtimePixelFormat;
  return row.runtimePixelFormat == AV_PIX_FMT_RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_NV12;
}

// The outcome is dropped, so a caller cannot learn that an entry was not stored.
void setEncoderOption(binding::DictPtr& dict, std::string_view key, std::string_view value) {
  (void)binding::AVDictSet(dict, std::string(key), std::string(value));
}

base::Result<std::unique_ptr<videoEncoder>> newVideoEncoder(AVFormatContext* output,
                                                            const Config& config) {
  return newVideoEncoderWithHooks(output, config, hwHooks{});
}

// The order of steps matters. The context is allocated for the chosen codec, its size must be set
// before configurePixelFormat sizes frames from it, and formats, timing and flags must be in place
// before the codec opens. `hooks` supplies the encoder choice and the device opening.
base::Result<std::unique_ptr<videoEncoder>> newVideoEncoderWithHooks(AVFormatContext* output,
                                                                     const Config& config,
                                                                     const hwHooks& hooks) {
  auto pool = yuv::NewRowPool(config.Height);
  if (!pool) return base::Fail(pool.error());
  // From here the encoder's destructor releases whatever a failure leaves half-built.
  std::unique_ptr<videoEncoder> enc(new videoEncoder(config, std::move(*pool)));

  auto codec = enc->selectCodec(hooks);
  if (!codec) return base::Fail(codec.error());

  // The stream belongs to `output`, not to the encoder object, which holds a plain pointer to it.
  enc->stream_ = binding::AVFormatNewStream(output);
  if (enc->stream_ == nullptr) return base::Fail(base::Error::New("failed to create video stream"));
  enc->stream_->id = 0;

  enc->codec_ = binding::AVCodecAllocContext3(*codec);
  if (!enc->codec_) return base::Fail(base::Error::New("failed to allocate codec context"));
  AVCodecContext* ctx = enc->codec_.get();
  ctx->width = static_cast<int>(config.Width);
  ctx->height = static_cast<int>(config.Height);

  if (auto st = enc->configurePixelFormat(); !st) return base::Fail(st.error());

  // At 30 frames per second the time base is 1/30, so a pts simply counts frames, and the GOP of
  // 60 puts keyframes at most two seconds apart. Framerate must not be zero, as it is the
  // denominator.
  const int fps = static_cast<int>(config.Framerate);
  ctx->time_base = binding::AVMakeQ(1, fps);
  ctx->framerate = binding::AVMakeQ(fps, 1);
  ctx->gop_size = 2 * fps;
  enc->stream_->time_base = binding::AVMakeQ(1, fps);
  // These fields only label the stream as full range with SMPTE 170M colours; they convert
  // nothing. A change to the RGBA conversion must be matched here, or players show wrong colours.
  ctx->color_range = AVCOL_RANGE_JPEG;
  ctx->colorspace = AVCOL_SPC_SMPTE170M;
  ctx->color_primaries = AVCOL_PRI_SMPTE170M;
  ctx->color_trc = AVCOL_TRC_SMPTE170M;

  // A container that keeps the codec headers out of the packets (Matroska, MP4) wants them in
  // the extradata, or it cannot write its header.
  if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  binding::DictPtr options;
  // By now hwEncoder_ is final: selectCodec has cleared it if the device did not open, so the
  // options match the codec about to be opened.
  if (enc->hwEncoder_) {
    enc->setHWEncoderOptions(options);
  } else {
    enc->setSoftwareEncoderOptions(options);
  }
  if (auto st = checkFFmpeg(binding::AVCodecOpen2(ctx, *codec, &options), "open codec"); !st) {
    return base::Fail(st.error());
  }
  // Copied after the open, because opening is what fills in the extradata the container header
  // needs.
  if (auto st = checkFFmpeg(binding::AVCodecParametersFromContext(enc->stream_->codecpar, ctx),
                            "copy codec parameters");
      !st) {
    return base::Fail(st.error());
  }
  return enc;
}

base::Result<const AVCodec*> videoEncoder::selectCodec(const hwHooks& hooks) {
  // An empty setting counts as "auto".
  const std::string_view requested =
      config_.HWAccel.empty() ? kHWAccelAuto : std::string_view(config_.HWAccel);
  hwEncoder_ = hooks.select(requested);
  if (hwEncoder_) {
    const AVCodec* hw = binding::AVCodecFindEncoderByName(hwEncoder_->Name);
    // A chosen encoder that FFmpeg lacks is an error, unlike a device that does not open, which
    // leads to software.
    if (hw == nullptr) {
      return base::Fail(base::Errorf("hardware encoder {} not found", hwEncoder_->Name));
    }
    if (createHWDeviceContext(hooks)) return hw;
    // The device would not open: encode in software, without a word.
    hwEncoder_.reset();
    binding::AVBufferUnref(hwDeviceCtx_);
  }
  const AVCodec* sw = binding::AVCodecFindEncoder(AV_CODEC_ID_H264);
  if (sw == nullptr) return base::Fail(base::Error::New("H.264 encoder not found"));
  return sw;
}

bool videoEncoder::createHWDeviceContext(const hwHooks& hooks) {
  if (hwEncoder_->Type == kHWAccelQSV) {
    // Stops at the first device that opens. The unref after each failed try gives the next one an
    // empty reference to fill.
    for (const char* device : kQSVDevices) {
      if (hooks.openDevice(hwDeviceCtx_, hwEncoder_->DeviceType, device)) return true;
      binding::AVBufferUnref(hwDeviceCtx_);
    }
    return false;
  }
  if (hooks.openDevice(hwDeviceCtx_, hwEncoder_->DeviceType, nullptr)) return true;
  binding::AVBufferUnref(hwDeviceCtx_);
  return false;
}

// Needs codec_ allocated with its size set. It chooses the input format and allocates the reusable
// frames of that route and no other.
base::Status videoEncoder::configurePixelFormat() {
  AVCodecContext* ctx = codec_.get();
  if (hwEncoder_) {
    const auto row = hwEncoderRegistryEntryForHWEncoder(*hwEncoder_);
    if (!row) {
      return base::Fail(base::Errorf("unsupported hardware encoder type: {}", hwEncoder_->Type));
    }
    inputPixFmt_ = inputPixelFormatForRegistryEntry(*row);
    ctx->pix_fmt = row->runtimePixelFormat;
    // The frames context carries its device with it, so this branch sets no hw_device_ctx.
    if (inputPixFmt_ == AV_PIX_FMT_NV12) {
      if (auto st = setupHWFramesContext(row->runtimePixelFormat); !st) {
        return base::Fail(
            base::Wrap("failed to setup {} frames context: {}", row->description, st.error()));
      }
      return base::Ok();
    }
    // This route copies each frame whole and leaves stale_ empty, which makes noteChanges do
    // nothing.
    if (inputPixFmt_ == AV_PIX_FMT_RGBA) {
      // The codec context owns this extra reference and drops it when freed; hwDeviceCtx_ keeps
      // its own.
      ctx->hw_device_ctx = binding::AVBufferRef_(hwDeviceCtx_.get()).release();
      rgbaFrame_ = binding::AVFrameAlloc();
      if (!rgbaFrame_) return fail("failed to allocate reusable RGBA frame");
      // Size and format come before AVFrameGetBuffer, which computes the planes from them.
      rgbaFrame_->width = ctx->width;
      rgbaFrame_->height = ctx->height;
      rgbaFrame_->format = inputPixFmt_;
      return checkFFmpeg(binding::AVFrameGetBuffer(rgbaFrame_.get()), "allocate RGBA buffer");
    }
    // Reached for a record of family "none", whose input format is YUV420P.
    return base::Fail(base::Errorf("unsupported runtime pixel format for hardware encoder type: {}",
                                   hwEncoder_->Type));
  }

  const auto row = hwEncoderRegistryEntryForType(kHWAccelNone);
  if (!row) return fail("software encoder registry entry missing");
  inputPixFmt_ = row->runtimePixelFormat;
  ctx->pix_fmt = row->runtimePixelFormat;
  // Several slots let the caller convert one frame while the thread encodes another.
  for (auto& slot : swYUVFrames_) {
    slot = binding::AVFrameAlloc();
    if (!slot) return fail("failed to allocate reusable YUV frame");
    slot->width = ctx->width;
    slot->height = ctx->height;
    slot->format = row->runtimePixelFormat;
    if (auto st = checkFFmpeg(binding::AVFrameGetBuffer(slot.get()), "allocate YUV buffer"); !st) {
      return st;
    }
  }
  // One map per slot, since each slot misses the changes in frames that went to the others.
  stale_.assign(swYUVFrames_.size(), staleMap(config_.Width, config_.Height));
  return base::Ok();
}

base::Status videoEncoder::setupHWFramesContext(AVPixelFormat surfaceFormat) {
  if (!hwDeviceCtx_) return fail("hardware device context not available");
  hwFramesCtx_ = binding::AVHWFrameCtxAlloc(hwDeviceCtx_.get());
  if (!hwFramesCtx_) return fail("failed to allocate hardware frames context");
  AVHWFramesContext* frames = binding::ToAVHWFramesContext(hwFramesCtx_.get());
  if (frames == nullptr) return fail("failed to get hardware frames context");
  frames->format = surfaceFormat;
  frames->sw_format = AV_PIX_FMT_NV12;
  frames->width = static_cast<int>(config_.Width);
  frames->height = static_cast<int>(config_.Height);
  // Like the other fields, this must be set before the init call, which reads it when it creates
  // the pool.
  frames->initial_pool_size = 20;
  if (auto st = checkFFmpeg(binding::AVHWFrameCtxInit(hwFramesCtx_.get()),
                            "initialize hardware frames context");
      !st) {
    return st;
  }
  // The encoder reads this reference when it opens, so it must be attached before AVCodecOpen2.
  codec_->hw_frames_ctx = binding::AVBufferRef_(hwFramesCtx_.get()).release();

  hwNV12Frame_ = binding::AVFrameAlloc();
  if (!hwNV12Frame_) return fail("failed to allocate reusable NV12 frame");
  hwNV12Frame_->width = static_cast<int>(config_.Width);
  hwNV12Frame_->height = static_cast<int>(config_.Height);
  hwNV12Frame_->format = AV_PIX_FMT_NV12;
  if (auto st = checkFFmpeg(binding::AVFrameGetBuffer(hwNV12Frame_.get()), "allocate NV12 buffer");
      !st) {
    return st;
  }
  // Just an empty shell: writeFrameHWUpload attaches a surface from the pool for every frame.
  hwFrame_ = binding::AVFrameAlloc();
  if (!hwFrame_) return fail("failed to allocate reusable hardware frame");
  // A single map suffices, as one staging frame receives all the conversions.
  stale_.assign(1, staleMap(config_.Width, config_.Height));
  return base::Ok();
}

void videoEncoder::setHWEncoderOptions(binding::DictPtr& dict) const {
  const auto row = hwEncoderRegistryEntryForHWEncoder(*hwEncoder_);
  // configurePixelFormat makes the same lookup earlier and fails the construction when there is no
  // row.
  if (!row) return;
  for (const auto& opt : hwEncoderOptions(row->optionPolicy)) {
    setEncoderOption(dict, opt.key, opt.value);
  }
}

void videoEncoder::setSoftwareEncoderOptions(binding::DictPtr& dict) const {
  for (const auto& opt : kSoftwareOptions) setEncoderOption(dict, opt.key, opt.value);
}

// After a fallback to software hwEncoder_ is empty, so this reports the encoder in use rather than
// the one first chosen.
std::string videoEncoder::encoderName() const {
  return hwEncoder_ ? hwEncoder_->Name : std::string(kSoftwareEncoderName);
}

base::Status videoEncoder::writeFrameRGBA(std::span<const uint8_t> rgba, AVPacket* pkt,
                                          const PacketWriter& writer,
                                          std::optional<std::span<const base::Rect>> changed) {
  // First, whatever follows: a buffer may hold an older frame than the caller's last one.
  noteChanges(changed);
  // Tightly packed, four bytes per pixel: 1920 by 1080 needs 8,294,400 bytes.
  const int64_t expected = config_.Width * config_.Height * 4;
  if (static_cast<int64_t>(rgba.size()) != expected) {
    noteChanges(std::nullopt);  // not a frame: the next one is converted whole
    return base::Fail(
        base::Errorf("invalid RGBA frame size: got {}, expected {}", rgba.size(), expected));
  }
  // The two hardware routes encode on the calling thread with `pkt` and `writer`. The software
  // route ignores both and uses those held by the encode thread.
  if (inputPixFmt_ == AV_PIX_FMT_RGBA) return writeFrameRGBADirect(rgba, pkt, writer);
  if (inputPixFmt_ == AV_PIX_FMT_NV12) return writeFrameHWUpload(rgba, pkt, writer);
  return writeFrameRGBASoftware(rgba, pkt, writer);
}

// nullopt means the changes are unknown and marks everything; an empty span means nothing changed
// and marks nothing. A rectangle is marked in every map, but a write clears only the map of the
// buffer it filled. So if slot 0 takes this frame, slot 1 keeps the mark and catches up on its own
// turn.
void videoEncoder::noteChanges(std::optional<std::span<const base::Rect>> changed) {
  for (staleMap& m : stale_) {
    if (!changed) {
      m.markAll();
      continue;
    }
    for (const base::Rect& r : *changed) m.mark(r);
  }
}

base::Status videoEncoder::startEncodeThread(PacketWriter writer) {
  // With a hardware encoder, or after close, this succeeds without doing anything, so callers need
  // not know the route.
  if (hwEncoder_ || !codec_) return base::Ok();
  if (encodeThread_.joinable()) return fail("video encode thread already running");
  if (!writer) return fail("video encode thread needs a packet writer");
  // The thread has its own packet, so it never shares the one a caller passes to writeFrameRGBA or
  // flush.
  threadPkt_ = binding::AVPacketAlloc();
  if (!threadPkt_) return fail("failed to allocate reusable packet");
  // Packet and writer are set before the thread starts, which is why encodeLoop may read them
  // without the lock.
  threadWriter_ = std::move(writer);
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  return startThread(encodeThread_, "video encode thread", [this] { encodeLoop(); });
}

// Claims the next slot in rotation, converts into it without the lock, then queues it. A returned
// success means queued, not encoded: an encoder error surfaces in a later write or in flush.
base::Status videoEncoder::writeFrameRGBASoftware(std::span<const uint8_t> rgba, AVPacket*,
                                                  const PacketWriter&) {
  if (!encodeThread_.joinable()) return fail("video encode thread is not running");
  const size_t slot = nextSlot_;
  {
    std::unique_lock lock(mu_);
    // Blocks when every slot is still waiting or being encoded, which holds the caller to the
    // encoder's pace. A slot that is not busy is untouched by the thread, so it can be filled
    // unlocked.
    slotFreed_.wait(lock, [&] { return !slotBusy_[slot] || failure_.has_value(); });
    if (failure_) {
      // Tells flush that the caller already has this error, so it is not reported twice.
      failureReported_ = true;
      return base::Fail(*failure_);
    }
  }
  AVFrame* frame = swYUVFrames_[slot].get();
  // The encoder may still hold a reference to this buffer from an earlier send; writing into it
  // directly would corrupt that frame.
  if (auto st = checkFFmpeg(binding::AVFrameMakeWritable(frame), "make YUV frame writable"); !st) {
    return st;
  }
  // Made writable in place or copied, the slot still holds what it last held.
  convertRGBAToYUV(*rowPool_, rgba, frame, config_.Width, &stale_[slot]);
  stale_[slot].clear();
  // nextPts_ advances only once the frame is queued, so a refused frame leaves no gap in the
  // timestamps.
  frame->pts = nextPts_;
  {
    std::lock_guard lock(mu_);
    // The thread may have failed while the frame was converted: then it is refused too.
    if (failure_) {
      failureReported_ = true;
      return base::Fail(*failure_);
    }
    slotBusy_[slot] = true;
    // A ring: with three entries, head 2 and one queued, the new frame goes to (2 + 1) % 3 = 0. A
    // busy slot is never queued again, so the queue holds at most one entry per slot.
    queue_[(queueHead_ + queued_) % queue_.size()] = slot;
    ++queued_;
  }
  frameQueued_.notify_one();
  ++nextPts_;
  nextSlot_ = (slot + 1) % swYUVFrames_.size();
  return base::Ok();
}

// Holds mu_ except while encoding. Until the thread is joined the codec is used here alone, which
// is why the codec calls need no lock.
void videoEncoder::encodeLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    frameQueued_.wait(lock, [&] { return queued_ > 0 || stopping_; });
    if (queued_ == 0) return;  // stopping, and every queued frame is done
    // The entry stays queued and its slot busy during encoding, so the caller cannot overwrite the
    // frame being read.
    const size_t slot = queue_[queueHead_];
    lock.unlock();

    AVFrame* frame = swYUVFrames_[slot].get();
    base::Status st =
        checkFFmpeg(binding::AVCodecSendFrame(codec_.get(), frame), "send frame to encoder");
    if (!st) {
      // Passes the frame's pts and the time base along with the error, so that the failure can be
      // placed in the video.
      st = base::Fail(markFailedAt(st.error(), frame->pts, codec_->time_base));
    } else {
      st = receiveAndWritePackets(threadPkt_.get(), threadWriter_);
    }

    lock.lock();
    queueHead_ = (queueHead_ + 1) % queue_.size();
    --queued_;
    slotBusy_[slot] = false;
    if (!st) {
      // The frames still queued are dropped: nothing is encoded after a failure.
      failure_ = st.error();
      queued_ = 0;
      // Frees a caller waiting for a slot, which then sees failure_ and returns it.
      slotBusy_.fill(false);
    }
    slotFreed_.notify_one();
  }
}

// Lets the thread finish the queued frames, then joins it. A second call returns at once, so close
// may follow flush.
void videoEncoder::stopEncodeThread() {
  if (!encodeThread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    // Set under the lock, or the thread could test its wait condition, miss the change and sleep
    // through the notification.
    stopping_ = true;
  }
  frameQueued_.notify_one();
  encodeThread_.join();
}

base::Status videoEncoder::writeFrameRGBADirect(std::span<const uint8_t> rgba, AVPacket* pkt,
                                                const PacketWriter& writer) {
  AVFrame* frame = rgbaFrame_.get();
  if (auto st = checkFFmpeg(binding::AVFrameMakeWritable(frame), "make RGBA frame writable"); !st) {
    return st;
  }
  copyRGBAFrame(rgba, frame, config_.Width, config_.Height);
  // Advances even when the send below fails, unlike the software route.
  frame->pts = nextPts_++;
  if (auto st =
          checkFFmpeg(binding::AVCodecSendFrame(codec_.get(), frame), "send frame to encoder");
      !st) {
    return st;
  }
  return receiveAndWritePackets(pkt, writer);
}

base::Status videoEncoder::writeFrameHWUpload(std::span<const uint8_t> rgba, AVPacket* pkt,
                                              const PacketWriter& writer) {
  // The staging frame never reaches the encoder, so it is always writable in place.
  convertRGBAToNV12(*rowPool_, rgba, hwNV12Frame_.get(), config_.Width, &stale_[0]);
  // Cleared before the upload is known to succeed, because the map describes the staging frame,
  // which is now current whatever happens next.
  stale_[0].clear();
  // Drops the previous surface, which can return to the pool once the encoder releases it too.
  // Skipping this would drain the pool.
  binding::AVFrameUnref(hwFrame_.get());
  if (auto st = checkFFmpeg(binding::AVHWFrameGetBuffer(hwFramesCtx_.get(), hwFrame_.get()),
                            "get hardware frame buffer");
      !st) {
    return st;
  }
  if (auto st = checkFFmpeg(binding::AVHWFrameTransferData(hwFrame_.get(), hwNV12Frame_.get()),
                            "upload frame to GPU");
      !st) {
    return st;
  }
  // The timestamp goes on the surface frame, as that is the one the encoder receives.
  hwFrame_->pts = nextPts_++;
  if (auto st = checkFFmpeg(binding::AVCodecSendFrame(codec_.get(), hwFrame_.get()),
                            "send frame to hardware encoder");
      !st) {
    return st;
  }
  return receiveAndWritePackets(pkt, writer);
}

base::Status videoEncoder::receiveAndWritePackets(AVPacket* pkt, const PacketWriter& writer) {
  // Every frame lasts one tick of the codec's 1/Framerate time base. Without a duration the MP4
  // muxer ends its edit list at the last frame's start and players drop that frame.
  return encoder::receiveAndWritePackets(codec_.get(), pkt, writer, "receive packet", 1);
}

// Meant for the end of the stream: the null frame puts the codec into draining, after which it
// accepts no more frames. The remaining packets go to the writer passed here, on the calling
// thread.
base::Status videoEncoder::flush(AVPacket* pkt, const PacketWriter& writer) {
  if (!codec_) return base::Ok();
  stopEncodeThread();
  // The codec is the caller's again. A failure on the thread that no write has reported yet is
  // kept beside whatever the drain brings.
  base::Status st =
      checkFFmpeg(binding::AVCodecSendFrame(codec_.get(), nullptr), "flush video encoder");
  if (st) st = receiveAndWritePackets(pkt, writer);
  // The thread has been joined, so its failure fields can be read without the lock.
  return withUnreportedFailure(failure_, failureReported_, std::move(st));
}

void videoEncoder::close() {
  // Must come first, since the thread uses the codec, the frames and the packet freed below.
  // Without an earlier flush, queued frames are still encoded here, so the thread's writer must
  // remain usable until this returns.
  stopEncodeThread();
  binding::AVPacketFree(threadPkt_);
  binding::AVCodecFreeContext(codec_);
  binding::AVBufferUnref(hwDeviceCtx_);
  binding::AVBufferUnref(hwFramesCtx_);
  binding::AVFrameFree(hwNV12Frame_);
  binding::AVFrameFree(hwFrame_);
  for (auto& slot : swYUVFrames_) binding::AVFrameFree(slot);
  binding::AVFrameFree(rgbaFrame_);
  // Tested because an earlier close has already reset the pool.
  if (rowPool_) {
    rowPool_->Close();
    rowPool_.reset();
  }
}

}  // namespace encoder
