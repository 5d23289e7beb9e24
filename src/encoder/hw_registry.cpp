/*
 * Answers questions about the constant encoder table: it looks rows up by CLI name, family or
 * probed record, probes each hardware family on the machine and picks one encoder. A request
 * enters at SelectBestEncoder; DetectHWEncoders then opens the encoder of each Linux row in rank
 * order through testEncoderAvailable, and SelectBestEncoderFrom chooses among the resulting
 * records. The last step reads only records, so it also works on a hand-made list with no device
 * present. Lookups return copies of rows, whose string views point at literals and stay valid.
 */
#include "encoder/hw_registry.h"

#include <algorithm>
#include <cstdlib>

#include "base/video_format.h"
#include "binding/binding.h"

namespace encoder {

namespace {

// Written out by hand because the registry holds "software" second and "videotoolbox" as well. A
// new selectable row must be added here too, or it would be accepted but never listed.
constexpr std::array<std::string_view, 6> kValidCLIEncoderNames{"auto",  "nvenc",  "qsv",
                                                                "vaapi", "vulkan", "software"};

// A frames context for the probe: the given hardware format over NV12 at the probe size. Empty
// when any step fails.
binding::BufferRefPtr setupTestHWFramesContext(AVBufferRef* device, AVCodecContext* ctx,
                                               AVPixelFormat format) {
  binding::BufferRefPtr frames = binding::AVHWFrameCtxAlloc(device);
  if (!frames) return nullptr;
  AVHWFramesContext* fc = binding::ToAVHWFramesContext(frames.get());
  if (fc == nullptr) return nullptr;
  // Format, software format and size must be set before the init call, which builds the surface
  // pool from them.
  fc->format = format;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = base::kVideoWidth;
  fc->height = base::kVideoHeight;
  if (!binding::AVHWFrameCtxInit(frames.get())) return nullptr;
  // The codec context gets a reference of its own and drops it when freed, so the raw pointer is
  // released to it while the caller keeps `frames`.
  ctx->hw_frames_ctx = binding::AVBufferRef_(frames.get()).release();
  return frames;
}

}  // namespace

HWEncoder hwEncoderRegistryEntry::toHWEncoder() const {
  return HWEncoder{std::string(ffmpegName), HWAccelType(accelType), deviceType, false,
                   std::string(description)};
}

std::optional<hwEncoderRegistryEntry> hwEncoderRegistryEntryForCLIName(std::string_view name) {
  for (const auto& row : hwEncoderRegistry) {
    // "videotoolbox" has a row but is not selectable, so it gives nullopt here while
    // hwEncoderRegistryEntryForType finds it.
    if (row.cliSelectable && row.cliName == name) return row;
  }
  return std::nullopt;
}

std::optional<HWAccelType> HWAccelTypeForCLIName(std::string_view name) {
  auto row = hwEncoderRegistryEntryForCLIName(name);
  if (!row) return std::nullopt;
  return HWAccelType(row->accelType);
}

std::vector<std::string> ValidCLIEncoderNames() {
  return {kValidCLIEncoderNames.begin(), kValidCLIEncoderNames.end()};
}

std::optional<hwEncoderRegistryEntry> hwEncoderRegistryEntryForType(std::string_view type) {
  for (const auto& row : hwEncoderRegistry) {
    if (row.accelType == type) return row;
  }
  return std::nullopt;
}

std::optional<hwEncoderRegistryEntry> hwEncoderRegistryEntryForHWEncoder(const HWEncoder& enc) {
  auto row = hwEncoderRegistryEntryForType(enc.Type);
  if (!row) return std::nullopt;
  if (!enc.Name.empty() && !row->ffmpegName.empty() && enc.Name != row->ffmpegName) {
    return std::nullopt;
  }
  return row;
}

std::vector<hwEncoderRegistryEntry> hardwareEncoderRegistryForOS(std::string_view goos) {
  std::vector<hwEncoderRegistryEntry> rows;
  for (const auto& row : hwEncoderRegistry) {
    // Rank alone would not remove the software row: it has rank 100 on both systems.
    if (row.accelType == kHWAccelNone || row.accelType == kHWAccelAuto) continue;
    // Without this, a family that is not offered would sort first, since 0 is the lowest rank.
    if (row.priority.forGOOS(goos) == 0) continue;
    rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [goos](const auto& a, const auto& b) {
    return a.priority.forGOOS(goos) < b.priority.forGOOS(goos);
  });
  return rows;
}

hwProbeLoggingGuard::hwProbeLoggingGuard() : savedLevel_(binding::AVLogGetLevel()) {
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  if (const char* v = std::getenv(kLibvaMessagingLevelEnv)) savedLibva_ = v;
  binding::AVLogSetLevel(AV_LOG_QUIET);
  ::setenv(kLibvaMessagingLevelEnv, "0", 1);
}

hwProbeLoggingGuard::~hwProbeLoggingGuard() {
  binding::AVLogSetLevel(savedLevel_);
  if (savedLibva_.empty()) {
    ::unsetenv(kLibvaMessagingLevelEnv);
  } else {
    ::setenv(kLibvaMessagingLevelEnv, savedLibva_.c_str(), 1);
  }
}

bool testEncoderAvailable(const hwEncoderRegistryEntry& row) {
  // Declared so that destruction runs in the release order: frames, context, device, name, and
  // the logging restore last, so that the releases stay quiet too.
  auto quiet = suppressHWProbeLogging();
  const std::string name(row.ffmpegName);
  const AVCodec* codec = binding::AVCodecFindEncoderByName(name);
  // An encoder absent from this FFmpeg build ends the probe before any device is opened.
  if (codec == nullptr) return false;

  binding::BufferRefPtr device;
  if (!binding::AVHWDeviceCtxCreate(device, row.deviceType, nullptr) || !device) return false;

  binding::CodecContextPtr ctx = binding::AVCodecAllocContext3(codec);
  if (!ctx) return false;
  ctx->width = base::kVideoWidth;
  ctx->height = base::kVideoHeight;
  ctx->time_base = binding::AVMakeQ(1, base::kVideoFPS);
  ctx->framerate = binding::AVMakeQ(base::kVideoFPS, 1);
  ctx->pix_fmt = row.probePixelFormat;

  binding::BufferRefPtr frames;
  // The RGBA row takes frames from system memory and needs just the device; the surface formats
  // need a frames context.
  if (row.probePixelFormat == AV_PIX_FMT_RGBA) {
    ctx->hw_device_ctx = binding::AVBufferRef_(device.get()).release();
  } else {
    frames = setupTestHWFramesContext(device.get(), ctx.get(), row.probePixelFormat);
    if (!frames) return false;
  }
  // Opening is the whole test; no frame is encoded.
  return binding::AVCodecOpen2(ctx.get(), codec).has_value();
}

std::vector<HWEncoder> DetectHWEncoders() {
  std::vector<HWEncoder> out;
  for (const auto& row : hardwareEncoderRegistryForOS("linux")) {
    HWEncoder enc = row.toHWEncoder();
    // Failed families stay in the list with Available false.
    enc.Available = testEncoderAvailable(row);
    out.push_back(std::move(enc));
  }
  return out;
}

std::optional<HWEncoder> SelectBestEncoder(std::string_view type) {
  if (type == kHWAccelNone) return std::nullopt;
  const std::vector<HWEncoder> encoders = DetectHWEncoders();
  return SelectBestEncoderFrom(encoders, type);
}

std::optional<HWEncoder> SelectBestEncoderFrom(std::span<const HWEncoder> encoders,
                                               std::string_view type) {
  if (type == kHWAccelNone) return std::nullopt;
  if (type == kHWAccelAuto) return selectBestAvailableEncoderFromRegistry(encoders, "linux");
  if (!hwEncoderRegistryEntryForType(type)) return std::nullopt;
  for (const auto& enc : encoders) {
    if (enc.Type != type) continue;
    if (enc.Available) return enc;
    // No fallback: a request for "qsv" when only nvenc passed gives nullopt.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<HWEncoder> selectBestAvailableEncoderFromRegistry(std::span<const HWEncoder> encoders,
                                                                std::string_view goos) {
  // Rank is the outer loop, so list order between families is irrelevant: nvenc (10) wins over
  // vaapi (30) even when listed after it.
  for (const auto& row : hardwareEncoderRegistryForOS(goos)) {
    for (const auto& enc : encoders) {
      if (enc.Type == row.accelType && enc.Available) return enc;
    }
  }
  return std::nullopt;
}

}  // namespace encoder
