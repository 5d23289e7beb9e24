#pragma once

// The H.264 encoder families this program knows, the probe that tries each hardware family on the
// machine, and the choice of the encoder to use.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

namespace encoder {

// An acceleration family or a selection request: one of the kHWAccel* values. Compared exactly.
using HWAccelType = std::string;

inline constexpr std::string_view kHWAccelAuto = "auto";
inline constexpr std::string_view kHWAccelNone = "none";
inline constexpr std::string_view kHWAccelNVENC = "nvenc";
inline constexpr std::string_view kHWAccelQSV = "qsv";
inline constexpr std::string_view kHWAccelVAAPI = "vaapi";
inline constexpr std::string_view kHWAccelVulkan = "vulkan";
inline constexpr std::string_view kHWAccelVideoToolbox = "videotoolbox";

// One probed hardware encoder.
struct HWEncoder {
  std::string Name;  // FFmpeg encoder name
  HWAccelType Type;
  AVHWDeviceType DeviceType = AV_HWDEVICE_TYPE_NONE;
  bool Available = false;  // the probe opened the encoder
  std::string Description;

  friend bool operator==(const HWEncoder&, const HWEncoder&) = default;
};

// A family's rank on each system: lower is preferred, 0 means not offered there. The fields
// are not called plainly `linux`: that is a predefined macro under GNU extensions.
struct hwEncoderPriority {
  int64_t linuxRank = 0;
  int64_t darwinRank = 0;

  // The darwin rank for exactly "darwin", else the linux rank.
  constexpr int64_t forGOOS(std::string_view goos) const {
    return goos == "darwin" ? darwinRank : linuxRank;
  }
};

// Which codec option list a family's encoder gets.
enum class hwEncoderOptionPolicy : int64_t {
  kNone = 0,
  kNVENC = 1,
  kQSV = 2,
  kVAAPI = 3,
  kVulkan = 4,
  kVideoToolbox = 5,
};

// One row of the registry.
struct hwEncoderRegistryEntry {
  std::string_view cliName;     // the --encoder value that selects the row
  std::string_view ffmpegName;  // for avcodec_find_encoder_by_name; empty for "auto"
  std::string_view accelType;
  AVHWDeviceType deviceType = AV_HWDEVICE_TYPE_NONE;
  std::string_view description;
  hwEncoderPriority priority;
  AVPixelFormat probePixelFormat = AV_PIX_FMT_NONE;
  AVPixelFormat runtimePixelFormat = AV_PIX_FMT_NONE;
  hwEncoderOptionPolicy optionPolicy = hwEncoderOptionPolicy::kNone;
  bool cliSelectable = false;

  // The row as an unprobed record (Available false).
  HWEncoder toHWEncoder() const;
};

// The registry, in the order that breaks ties in every lookup.
inline constexpr std::array<hwEncoderRegistryEntry, 7> hwEncoderRegistry{{
    {"auto",
     "",
     kHWAccelAuto,
     AV_HWDEVICE_TYPE_NONE,
     "Auto-detect best available",
     {0, 0},
     AV_PIX_FMT_NONE,
     AV_PIX_FMT_NONE,
     hwEncoderOptionPolicy::kNone,
     true},
    {"software",
     "libx264",
     kHWAccelNone,
     AV_HWDEVICE_TYPE_NONE,
     "Software encoding",
     {100, 100},
     AV_PIX_FMT_YUV420P,
     AV_PIX_FMT_YUV420P,
     hwEncoderOptionPolicy::kNone,
     true},
    {"nvenc",
     "h264_nvenc",
     kHWAccelNVENC,
     AV_HWDEVICE_TYPE_CUDA,
     "NVIDIA NVENC",
     {10, 0},
     AV_PIX_FMT_RGBA,
     AV_PIX_FMT_RGBA,
     hwEncoderOptionPolicy::kNVENC,
     true},
    {"qsv",
     "h264_qsv",
     kHWAccelQSV,
     AV_HWDEVICE_TYPE_QSV,
     "Intel Quick Sync Video",
     {20, 0},
     AV_PIX_FMT_QSV,
     AV_PIX_FMT_QSV,
     hwEncoderOptionPolicy::kQSV,
     true},
    {"vaapi",
     "h264_vaapi",
     kHWAccelVAAPI,
     AV_HWDEVICE_TYPE_VAAPI,
     "VA-API",
     {30, 0},
     AV_PIX_FMT_VAAPI,
     AV_PIX_FMT_VAAPI,
     hwEncoderOptionPolicy::kVAAPI,
     true},
    {"vulkan",
     "h264_vulkan",
     kHWAccelVulkan,
     AV_HWDEVICE_TYPE_VULKAN,
     "Vulkan Video",
     {40, 0},
     AV_PIX_FMT_VULKAN,
     AV_PIX_FMT_VULKAN,
     hwEncoderOptionPolicy::kVulkan,
     true},
    {"videotoolbox",
     "h264_videotoolbox",
     kHWAccelVideoToolbox,
     AV_HWDEVICE_TYPE_VIDEOTOOLBOX,
     "Apple VideoToolbox",
     {0, 10},
     AV_PIX_FMT_VIDEOTOOLBOX,
     AV_PIX_FMT_VIDEOTOOLBOX,
     hwEncoderOptionPolicy::kVideoToolbox,
     false},
}};

// ---- Registry lookups (first match in row order) ----

// The selectable row whose cliName is `name`.
std::optional<hwEncoderRegistryEntry> hwEncoderRegistryEntryForCLIName(std::string_view name);
// The family an --encoder value selects ("software" gives "none"); nullopt for unknown values.
std::optional<HWAccelType> HWAccelTypeForCLIName(std::string_view name);
// The --encoder values in display order ("software" last); a fresh copy on each call.
std::vector<std::string> ValidCLIEncoderNames();
// The first row of family `type`.
std::optional<hwEncoderRegistryEntry> hwEncoderRegistryEntryForType(std::string_view type);
// The row of `enc`'s family, unless both it and the row name an FFmpeg encoder and the names
// differ.
std::optional<hwEncoderRegistryEntry> hwEncoderRegistryEntryForHWEncoder(const HWEncoder& enc);
// The hardware rows offered on `goos`, stably sorted by their rank there.
std::vector<hwEncoderRegistryEntry> hardwareEncoderRegistryForOS(std::string_view goos);

// ---- Probe ----

// Keeps FFmpeg and libva quiet while a probe runs: saves FFmpeg's log level and
// LIBVA_MESSAGING_LEVEL, sets AV_LOG_QUIET and "0", and puts both back when destroyed (a variable
// that was unset or empty ends up removed). Process-wide state: no two probes at once.
class hwProbeLoggingGuard {
 public:
  hwProbeLoggingGuard();
  ~hwProbeLoggingGuard();
  hwProbeLoggingGuard(const hwProbeLoggingGuard&) = delete;
  hwProbeLoggingGuard& operator=(const hwProbeLoggingGuard&) = delete;

 private:
  int savedLevel_;
  std::string savedLibva_;
};

inline constexpr const char* kLibvaMessagingLevelEnv = "LIBVA_MESSAGING_LEVEL";

[[nodiscard]] inline hwProbeLoggingGuard suppressHWProbeLogging() { return {}; }

// Whether the row's encoder opens on FFmpeg's default device of its type. Never prints or fails.
bool testEncoderAvailable(const hwEncoderRegistryEntry& row);

// Probes nvenc, qsv, vaapi and vulkan, in that order, every time (nothing is remembered).
std::vector<HWEncoder> DetectHWEncoders();

// ---- Selection ----

// "none": nullopt without probing; otherwise probes and picks with SelectBestEncoderFrom.
std::optional<HWEncoder> SelectBestEncoder(std::string_view type);
// "none": nullopt; "auto": the best available family; a family: its first record, if available.
std::optional<HWEncoder> SelectBestEncoderFrom(std::span<const HWEncoder> encoders,
                                               std::string_view type);
// For each family of `goos` in rank order, the first available record of that family.
std::optional<HWEncoder> selectBestAvailableEncoderFromRegistry(std::span<const HWEncoder> encoders,
                                                                std::string_view goos);

}  // namespace encoder
