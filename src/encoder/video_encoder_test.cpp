#include "encoder/video_encoder.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/common.h"
#include "tests/support/moving_bars.h"

namespace encoder {
namespace {

// What the stand-ins were asked for, and what they answer.
std::string gAsked;
std::optional<HWEncoder> gAnswer;
std::optional<HWEncoder> stubSelector(std::string_view type) {
  gAsked = std::string(type);
  return gAnswer;
}

// Device names tried, in order ("default" for FFmpeg's default device). A device named in
// gOpens opens as a Vulkan device (this machine's software one, when it has it).
std::vector<std::string> gTried;
std::string gOpens;
base::Result<int> stubOpenDevice(binding::BufferRefPtr& device, AVHWDeviceType, const char* name) {
  const std::string n = name ? name : "default";
  gTried.push_back(n);
  if (n == gOpens) return binding::AVHWDeviceCtxCreate(device, AV_HWDEVICE_TYPE_VULKAN, nullptr);
  return base::Fail(binding::AVError(AVERROR(ENODEV)));
}

bool vulkanDeviceOpens() {
  binding::BufferRefPtr device;
  return binding::AVHWDeviceCtxCreate(device, AV_HWDEVICE_TYPE_VULKAN, nullptr).has_value();
}

const HWEncoder kQSV{"h264_qsv", "qsv", AV_HWDEVICE_TYPE_QSV, true, "Intel Quick Sync Video"};
const HWEncoder kNVENC{"h264_nvenc", "nvenc", AV_HWDEVICE_TYPE_CUDA, true, "NVIDIA NVENC"};

struct VideoFixture {
  binding::OutputFormatPtr output;
  binding::PacketPtr pkt = binding::AVPacketAlloc();
  std::vector<int64_t> pts;
  std::vector<int64_t> durations;
  PacketWriter writer = [this](AVPacket* p) {
    pts.push_back(p->pts);
    durations.push_back(p->duration);
    binding::AVPacketUnref(p);
    return base::Ok();
  };

  decltype(hwHooks::openDevice) openDevice = &binding::AVHWDeviceCtxCreate;

  base::Result<std::unique_ptr<videoEncoder>> make(std::string hw, std::optional<HWEncoder> answer,
                                                   int64_t width = 320, int64_t height = 180) {
    binding::AVLogSetLevel(AV_LOG_QUIET);
    EXPECT_TRUE(binding::AVFormatAllocOutputContext2(output, "out.mp4").has_value());
    gAsked.clear();
    gAnswer = std::move(answer);
    gTried.clear();
    return newVideoEncoderWithHooks(output.get(), Config{"out.mp4", width, height, 30, 0, 1, hw},
                                    hwHooks{&stubSelector, openDevice});
  }
};

TEST(VideoEncoderSetup, SoftwareWhenNoHardwareRecordComesBack) {
  for (const char* requested : {"", "auto", "none", "qsv"}) {
    SCOPED_TRACE(requested);
    VideoFixture fx;
    auto enc = fx.make(requested, std::nullopt);
    ASSERT_TRUE(enc.has_value()) << enc.error().Text();
    // An empty request counts as "auto".
    EXPECT_EQ(gAsked, *requested ? requested : "auto");
    EXPECT_EQ((*enc)->encoderName(), "libx264");
    EXPECT_FALSE((*enc)->isHardware());
    EXPECT_EQ((*enc)->inputPixFmt(), AV_PIX_FMT_YUV420P);
    const AVCodecContext* ctx = (*enc)->codec();
    EXPECT_EQ(ctx->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(ctx->gop_size, 60);
    EXPECT_EQ(ctx->time_base.num, 1);
    EXPECT_EQ(ctx->time_base.den, 30);
    EXPECT_EQ(ctx->color_range, AVCOL_RANGE_JPEG);
    EXPECT_EQ((*enc)->stream()->id, 0);
    EXPECT_EQ((*enc)->stream()->codecpar->codec_id, AV_CODEC_ID_H264);
  }
}

TEST(VideoEncoderSetup, HardwareDeviceThatDoesNotOpenFallsBackSilently) {
  VideoFixture fx;
  auto enc =
      fx.make("vaapi", HWEncoder{"h264_vaapi", "vaapi", AV_HWDEVICE_TYPE_VAAPI, true, "VA-API"});
  ASSERT_TRUE(enc.has_value()) << enc.error().Text();
  if ((*enc)->isHardware()) GTEST_SKIP() << "a VA-API device opens on this machine";
  EXPECT_EQ((*enc)->encoderName(), "libx264");
  EXPECT_EQ((*enc)->inputPixFmt(), AV_PIX_FMT_YUV420P);
  EXPECT_EQ((*enc)->codec()->hw_device_ctx, nullptr);
}

TEST(VideoEncoderSetup, QuickSyncTriesRenderNodesThenTheDefault) {
  {
    SCOPED_TRACE("nothing opens: software, silently");
    VideoFixture fx;
    fx.openDevice = &stubOpenDevice;
    gOpens = "";
    auto enc = fx.make("qsv", kQSV);
    ASSERT_TRUE(enc.has_value()) << enc.error().Text();
    EXPECT_EQ(gTried,
              (std::vector<std::string>{"/dev/dri/renderD128", "/dev/dri/renderD129", "default"}));
    EXPECT_FALSE((*enc)->isHardware());
    EXPECT_EQ((*enc)->encoderName(), "libx264");
  }
  if (!vulkanDeviceOpens()) GTEST_SKIP() << "no device to stand in for a render node";
  {
    SCOPED_TRACE("second node opens; its surfaces cannot be made");
    VideoFixture fx;
    fx.openDevice = &stubOpenDevice;
    gOpens = "/dev/dri/renderD129";
    auto enc = fx.make("qsv", kQSV);
    EXPECT_EQ(gTried, (std::vector<std::string>{"/dev/dri/renderD128", "/dev/dri/renderD129"}));
    // The device opened, so there is no fall-back: the failure names the family.
    ASSERT_FALSE(enc.has_value());
    EXPECT_EQ(enc.error().Text().rfind("failed to setup Intel Quick Sync Video frames context: "
                                       "initialize hardware frames context: averror ",
                                       0),
              0u)
        << enc.error().Text();
  }
}

TEST(VideoEncoderSetup, OtherFamiliesTryOnlyTheDefaultDevice) {
  VideoFixture fx;
  fx.openDevice = &stubOpenDevice;
  gOpens = "";
  auto enc = fx.make("nvenc", kNVENC);
  ASSERT_TRUE(enc.has_value()) << enc.error().Text();
  EXPECT_EQ(gTried, std::vector<std::string>{"default"});
  EXPECT_EQ((*enc)->encoderName(), "libx264");

  if (!vulkanDeviceOpens()) GTEST_SKIP() << "no device to stand in for a CUDA device";
  // Once the device has opened, an encoder that refuses to open is an error, not a fall-back.
  VideoFixture opened;
  opened.openDevice = &stubOpenDevice;
  gOpens = "default";
  auto refused = opened.make("nvenc", kNVENC);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text().rfind("open codec: averror ", 0), 0u) << refused.error().Text();
}

TEST(VideoEncoderSetup, UnknownHardwareEncoderNameIsAnError) {
  VideoFixture fx;
  auto enc =
      fx.make("vaapi", HWEncoder{"h264_nosuch", "vaapi", AV_HWDEVICE_TYPE_VAAPI, true, "VA-API"});
  ASSERT_FALSE(enc.has_value());
  EXPECT_EQ(enc.error().Text(), "hardware encoder h264_nosuch not found");
}

// Every software setting must be one libx264 takes: a key it does not know would be left in the
// dictionary and silently ignored.
TEST(VideoEncoderSetup, LibX264TakesEverySoftwareOption) {
  const AVCodec* x264 = binding::AVCodecFindEncoderByName("libx264");
  ASSERT_NE(x264, nullptr);
  binding::CodecContextPtr ctx = binding::AVCodecAllocContext3(x264);
  ctx->width = 64;
  ctx->height = 64;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = binding::AVMakeQ(1, 30);
  binding::DictPtr dict;
  for (const auto& opt : softwareEncoderOptions()) setEncoderOption(dict, opt.key, opt.value);
  ASSERT_EQ(av_dict_count(dict.get()), 7);
  binding::AVLogSetLevel(AV_LOG_QUIET);
  ASSERT_TRUE(binding::AVCodecOpen2(ctx.get(), x264, &dict).has_value());
  std::string left;
  for (const AVDictionaryEntry* e = nullptr;
       (e = av_dict_get(dict.get(), "", e, AV_DICT_IGNORE_SUFFIX));) {
    left += std::string(e->key) + " ";
  }
  EXPECT_EQ(left, "") << "options libx264 did not take";
}

TEST(VideoEncoderSetup, InputPixelFormatFollowsTheRegistryRow) {
  const std::pair<std::string_view, AVPixelFormat> want[] = {
      {"none", AV_PIX_FMT_YUV420P}, {"nvenc", AV_PIX_FMT_RGBA},  {"qsv", AV_PIX_FMT_NV12},
      {"vaapi", AV_PIX_FMT_NV12},   {"vulkan", AV_PIX_FMT_NV12}, {"videotoolbox", AV_PIX_FMT_NV12},
  };
  for (const auto& [type, fmt] : want) {
    const auto row = hwEncoderRegistryEntryForType(type);
    ASSERT_TRUE(row.has_value()) << type;
    EXPECT_EQ(inputPixelFormatForRegistryEntry(*row), fmt) << type;
  }
}

// The software path encodes on its own thread: packets reach the writer from there, and the
// test reads what it recorded only after flush or close have joined that thread.
TEST(VideoEncoderWrite, FramesCarryConsecutivePtsAndOneFrameDurations) {
  VideoFixture fx;
  auto made = fx.make("none", std::nullopt);
  ASSERT_TRUE(made.has_value());
  videoEncoder& enc = **made;

  std::vector<uint8_t> rgba;
  testsupport::MovingBarsFrame(rgba, 320, 180, 0);
  auto early = enc.writeFrameRGBA(rgba, fx.pkt.get(), fx.writer);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().Text(), "video encode thread is not running");

  ASSERT_TRUE(enc.startEncodeThread(fx.writer).has_value());
  EXPECT_FALSE(enc.startEncodeThread(fx.writer).has_value()) << "one thread only";
  auto bad = enc.writeFrameRGBA(std::span(rgba).first(rgba.size() - 1), fx.pkt.get(), fx.writer);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "invalid RGBA frame size: got 230399, expected 230400");
  EXPECT_EQ(enc.nextPts(), 0);

  for (int f = 0; f < 40; ++f) {
    testsupport::MovingBarsFrame(rgba, 320, 180, f);
    ASSERT_TRUE(enc.writeFrameRGBA(rgba, fx.pkt.get(), fx.writer).has_value());
  }
  EXPECT_EQ(enc.nextPts(), 40);
  ASSERT_TRUE(enc.flush(fx.pkt.get(), fx.writer).has_value());
  std::vector<int64_t> want(40);
  for (int64_t i = 0; i < 40; ++i) want[static_cast<size_t>(i)] = i;
  std::vector<int64_t> sorted = fx.pts;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, want);
  EXPECT_EQ(fx.durations, std::vector<int64_t>(40, 1));

  enc.close();
  EXPECT_EQ(enc.codec(), nullptr);
  enc.close();
  EXPECT_TRUE(enc.flush(fx.pkt.get(), fx.writer).has_value());
  EXPECT_FALSE(enc.writeFrameRGBA(rgba, fx.pkt.get(), fx.writer).has_value());
  EXPECT_EQ(enc.encoderName(), "libx264");
}

TEST(VideoEncoderWrite, FlushWithoutFramesWritesNothing) {
  VideoFixture fx;
  auto made = fx.make("none", std::nullopt);
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE((*made)->startEncodeThread(fx.writer).has_value());
  ASSERT_TRUE((*made)->flush(fx.pkt.get(), fx.writer).has_value());
  EXPECT_TRUE(fx.pts.empty());
}

// A packet the thread cannot write fails the stream: whichever call comes next reports it, no
// later frame is taken, and a failure only the thread saw comes back from flush. How far the
// caller is ahead when the thread fails varies with timing, so the rule is checked for a long run
// and then for runs that stop just before the frame whose write first reported the failure,
// where it is most often the thread alone that saw it.
TEST(VideoEncoderWrite, WriterFailureOnTheThreadIsNeverLost) {
  const auto refused = base::Error::New("disk full");
  const auto run = [&](int frames) {
    SCOPED_TRACE(frames);
    VideoFixture fx;
    auto made = fx.make("none", std::nullopt);
    EXPECT_TRUE(made.has_value());
    if (!made) return -1;
    videoEncoder& enc = **made;
    int threadCalls = 0;  // read after flush has joined the thread
    EXPECT_TRUE(enc.startEncodeThread([&](AVPacket* p) {
                     ++threadCalls;
                     binding::AVPacketUnref(p);
                     return base::Status(base::Fail(refused));
                   })
                    .has_value());

    std::vector<uint8_t> rgba;
    int firstFailure = -1;
    for (int f = 0; f < frames; ++f) {
      testsupport::MovingBarsFrame(rgba, 320, 180, f);
      const int64_t ptsBefore = enc.nextPts();
      auto st = enc.writeFrameRGBA(rgba, fx.pkt.get(), fx.writer);
      if (st) {
        EXPECT_EQ(firstFailure, -1) << "frame " << f << " taken after a failure";
        continue;
      }
      EXPECT_TRUE(base::Is(st.error(), refused)) << st.error().Text();
      EXPECT_EQ(enc.nextPts(), ptsBefore) << "a refused frame used up a timestamp";
      if (firstFailure < 0) firstFailure = f;
    }
    auto flushed = enc.flush(fx.pkt.get(), fx.writer);
    EXPECT_LE(threadCalls, 1) << "the thread went on writing after a failure";
    if (firstFailure >= 0) {
      // Reported already; the drain itself went to a working writer.
      EXPECT_TRUE(flushed.has_value()) << flushed.error().Text();
    } else if (threadCalls > 0) {
      EXPECT_FALSE(flushed.has_value()) << "the thread's failure was lost";
      if (!flushed) {
        EXPECT_TRUE(base::Is(flushed.error(), refused)) << flushed.error().Text();
      }
    } else {
      EXPECT_TRUE(flushed.has_value()) << flushed.error().Text();
    }
    return firstFailure;
  };
  run(1);
  const int reportedAt = run(120);
  ASSERT_GT(reportedAt, 0) << "x264 never gave a packet to the thread";
  for (int frames = std::max(1, reportedAt - 3); frames <= reportedAt; ++frames) run(frames);
}

// The thread's failure reaches the caller at a later frame; it still names the frame whose
// packet could not be written.
TEST(VideoEncoderWrite, ThreadFailureNamesTheFrameWhosePacketFailed) {
  VideoFixture fx;
  auto made = fx.make("none", std::nullopt);
  ASSERT_TRUE(made.has_value());
  videoEncoder& enc = **made;
  const auto refused = base::Error::New("disk full");
  int64_t failedPts = -1;  // read after a call has reported the failure, or after flush
  int written = 0;
  ASSERT_TRUE(enc.startEncodeThread([&](AVPacket* p) {
                   const int64_t pts = p->pts;
                   binding::AVPacketUnref(p);
                   if (written < 12) {
                     ++written;
                     return base::Status();
                   }
                   failedPts = pts;
                   return base::Status(base::Fail(refused));
                 })
                  .has_value());

  std::vector<uint8_t> rgba;
  std::optional<base::Error> reported;
  int64_t noticedAt = -1;
  for (int f = 0; f < 120 && !reported; ++f) {
    testsupport::MovingBarsFrame(rgba, 320, 180, f);
    if (auto st = enc.writeFrameRGBA(rgba, fx.pkt.get(), fx.writer); !st) {
      reported = st.error();
      noticedAt = f;
    }
  }
  if (!reported) {
    auto flushed = enc.flush(fx.pkt.get(), fx.writer);
    ASSERT_FALSE(flushed.has_value());
    reported = flushed.error();
  }
  ASSERT_GT(failedPts, 0);
  EXPECT_TRUE(base::Is(*reported, refused));
  EXPECT_EQ(reported->Text(), "disk full");
  EXPECT_EQ(FailedFrame(*reported, 30), failedPts);
  if (noticedAt >= 0) {
    EXPECT_GT(noticedAt, failedPts) << "a packet can only fail after its frame was given";
  }
}

// Frames that name what changed since the one before give x264 the very pictures that whole
// conversions give it, through both slots; naming too little shows (so the names are used).
TEST(VideoEncoderWrite, NamedChangesGiveTheSamePacketsAsWholeFrames) {
  constexpr int kW = 320, kH = 180, kFrames = 40;
  std::vector<std::vector<uint8_t>> frames(kFrames);
  std::vector<std::vector<base::Rect>> changes(kFrames);
  std::mt19937 rng(21);
  testsupport::MovingBarsFrame(frames[0], kW, kH, 0);
  changes[0] = {{0, 0, kW, kH}};
  for (size_t f = 1; f < kFrames; ++f) {
    frames[f] = frames[f - 1];
    for (int k = 0; k < static_cast<int>(f % 4); ++k) {
      const int64_t x = std::uniform_int_distribution<int64_t>(0, kW - 1)(rng);
      const int64_t y = std::uniform_int_distribution<int64_t>(0, kH - 1)(rng);
      const base::Rect r{x, y, std::min<int64_t>(kW, x + 1 + static_cast<int64_t>(rng() % 60)),
                         std::min<int64_t>(kH, y + 1 + static_cast<int64_t>(rng() % 90))};
      const auto shade = static_cast<uint8_t>(rng());
      for (int64_t py = r.Y0; py < r.Y1; ++py) {
        for (int64_t px = r.X0; px < r.X1; ++px) {
          uint8_t* p = &frames[f][static_cast<size_t>((py * kW + px) * 4)];
          p[0] = shade;
          p[1] = static_cast<uint8_t>(255 - shade);
          p[2] = static_cast<uint8_t>(px + py);
        }
      }
      changes[f].push_back(r);
    }
  }
  enum class Names { kNone, kChanges, kNothing };
  const auto encode = [&](Names names) {
    VideoFixture fx;
    std::string bytes;
    PacketWriter collect = [&](AVPacket* p) {
      bytes.append(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->size));
      binding::AVPacketUnref(p);
      return base::Ok();
    };
    auto made = fx.make("none", std::nullopt, kW, kH);
    EXPECT_TRUE(made.has_value());
    if (!made) return bytes;
    videoEncoder& enc = **made;
    EXPECT_TRUE(enc.startEncodeThread(collect).has_value());
    for (size_t f = 0; f < kFrames; ++f) {
      std::optional<std::span<const base::Rect>> named;
      if (names == Names::kChanges) named = changes[f];
      if (names == Names::kNothing) named = std::span<const base::Rect>();
      EXPECT_TRUE(enc.writeFrameRGBA(frames[f], fx.pkt.get(), collect, named).has_value());
    }
    EXPECT_TRUE(enc.flush(fx.pkt.get(), collect).has_value());
    return bytes;
  };
  const std::string whole = encode(Names::kNone);
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(encode(Names::kChanges) == whole) << "named changes gave other packets";
  EXPECT_FALSE(encode(Names::kNothing) == whole) << "the names were not used";
}

// Closing without a flush, with frames queued and the thread busy, must stop and join it.
TEST(VideoEncoderWrite, CloseWithFramesQueuedStopsTheThread) {
  VideoFixture fx;
  auto made = fx.make("none", std::nullopt);
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE((*made)->startEncodeThread(fx.writer).has_value());
  std::vector<uint8_t> rgba;
  for (int f = 0; f < 30; ++f) {
    testsupport::MovingBarsFrame(rgba, 320, 180, f);
    ASSERT_TRUE((*made)->writeFrameRGBA(rgba, fx.pkt.get(), fx.writer).has_value());
  }
  (*made)->close();
  EXPECT_EQ((*made)->codec(), nullptr);
  (*made)->close();
  made->reset();  // the destructor closes once more
}

}  // namespace
}  // namespace encoder
