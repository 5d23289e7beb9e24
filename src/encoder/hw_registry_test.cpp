/*
 * Tests the encoder registry in three layers. The lookups and the selection run on the constant
 * table and on hand-built records, so their results do not depend on the machine. The probe tests
 * do open real encoders, so they check what holds on any machine: the log level and the libva
 * variable are put back, the list has a fixed shape, and "auto" agrees with the availability
 * found. Those tests share ProbeStateTest, which saves and restores the process-wide state that
 * they overwrite.
 */
#include "encoder/hw_registry.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace encoder {
namespace {

// Reduces rows to their families in order, so one comparison checks both membership and sorting.
std::vector<std::string> types(const std::vector<hwEncoderRegistryEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.emplace_back(r.accelType);
  return out;
}

TEST(HWRegistryTest, RowsForOS) {
  // Ranks 10, 20, 30 and 40. "software" (rank 100) and "auto" must be missing, as neither is
  // hardware.
  const std::vector<std::string> kLinux{"nvenc", "qsv", "vaapi", "vulkan"};
  EXPECT_EQ(types(hardwareEncoderRegistryForOS("linux")), kLinux);
  // Every system name other than "darwin" reads the Linux rank, the empty one included.
  EXPECT_EQ(types(hardwareEncoderRegistryForOS("windows")), kLinux);
  EXPECT_EQ(types(hardwareEncoderRegistryForOS("")), kLinux);
  EXPECT_EQ(types(hardwareEncoderRegistryForOS("darwin")),
            std::vector<std::string>{"videotoolbox"});
  // Exact match only: another spelling counts as Linux.
  EXPECT_EQ(types(hardwareEncoderRegistryForOS("Darwin")), kLinux);
}

TEST(HWRegistryTest, AccelTypeForCLIName) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  // The refused names each miss in a different way: "videotoolbox" has a row that is not
  // selectable, "none" is a family whose CLI name is "software", "Auto" and "NVENC" differ in
  // case, and "h264_nvenc" is an FFmpeg name.
  const Case cases[] = {
      {"software", "none"},
      {"auto", "auto"},
      {"nvenc", "nvenc"},
      {"qsv", "qsv"},
      {"vaapi", "vaapi"},
      {"vulkan", "vulkan"},
      {"videotoolbox", std::nullopt},
      {"none", std::nullopt},
      {"Auto", std::nullopt},
      {"", std::nullopt},
      {"NVENC", std::nullopt},
      {"h264_nvenc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HWAccelTypeForCLIName(c.name), c.want) << '"' << c.name << '"';
  }
}

TEST(HWRegistryTest, ValidCLIEncoderNamesAreIndependentCopies) {
  const std::vector<std::string> kWant{"auto", "nvenc", "qsv", "vaapi", "vulkan", "software"};
  auto first = ValidCLIEncoderNames();
  EXPECT_EQ(first, kWant);
  // Both an overwrite and a growth of the first result must leave the next call's result
  // untouched.
  first[0] = "changed";
  first.push_back("extra");
  EXPECT_EQ(ValidCLIEncoderNames(), kWant);
  // Every listed name is one the parser accepts.
  for (const auto& name : kWant) EXPECT_TRUE(HWAccelTypeForCLIName(name)) << name;
}

TEST(HWRegistryTest, EntryForHWEncoder) {
  struct Case {
    const char* name;
    HWEncoder enc;
    // nullopt expects no row at all; an empty string expects a row without an encoder name, which
    // is the "auto" row.
    std::optional<std::string_view> wantFFmpegName;
  };
  const Case cases[] = {
      {"matching name", {"h264_vaapi", "vaapi"}, "h264_vaapi"},
      {"empty name", {"", "qsv"}, "h264_qsv"},
      {"other name", {"h264_qsv", "vaapi"}, std::nullopt},
      {"auto row has no name", {"anything", "auto"}, ""},
      {"unknown type", {"h264_nvenc", "cuda"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto row = hwEncoderRegistryEntryForHWEncoder(c.enc);
    // Presence is asserted first, so that the dereferences below are valid on both sides.
    ASSERT_EQ(row.has_value(), c.wantFFmpegName.has_value()) << c.name;
    if (row) {
      EXPECT_EQ(row->ffmpegName, *c.wantFFmpegName) << c.name;
    }
  }
  // The video encoder reads the formats and the option list through this lookup.
  auto nvenc = hwEncoderRegistryEntryForHWEncoder({"h264_nvenc", "nvenc"});
  ASSERT_TRUE(nvenc);
  EXPECT_EQ(nvenc->runtimePixelFormat, AV_PIX_FMT_RGBA);
  EXPECT_EQ(nvenc->optionPolicy, hwEncoderOptionPolicy::kNVENC);
  EXPECT_EQ(nvenc->deviceType, AV_HWDEVICE_TYPE_CUDA);
}

// `type` must be a family in the registry, because the lookup is dereferenced unchecked. Taking
// the record from the table keeps its name and type consistent.
HWEncoder rec(std::string_view type, bool available) {
  HWEncoder e = hwEncoderRegistryEntryForType(type)->toHWEncoder();
  e.Available = available;
  return e;
}

// Probe lists as DetectHWEncoders shapes them, with chosen availability.
std::vector<HWEncoder> probeList(bool nvenc, bool qsv, bool vaapi, bool vulkan) {
  // This is also rank order, so a test that rank beats list position has to build its own list.
  return {rec("nvenc", nvenc), rec("qsv", qsv), rec("vaapi", vaapi), rec("vulkan", vulkan)};
}

TEST(HWSelectTest, SelectBestEncoderFrom) {
  struct Case {
    const char* name;
    std::vector<HWEncoder> list;
    std::string_view type;
    std::optional<std::string_view> wantName;
  };
  // In "auto, qsv and vaapi" the ranks are 20 and 30, hence h264_qsv. A named family never falls
  // back to another one, even when that one is available.
  const Case cases[] = {
      {"auto, none available", probeList(false, false, false, false), "auto", std::nullopt},
      {"auto, qsv and vaapi", probeList(false, true, true, false), "auto", "h264_qsv"},
      {"auto, all four", probeList(true, true, true, true), "auto", "h264_nvenc"},
      {"auto, vulkan only", probeList(false, false, false, true), "auto", "h264_vulkan"},
      {"auto, priority not list order",
       {rec("vaapi", true), rec("nvenc", true)},
       "auto",
       "h264_nvenc"},
      {"none never picks", probeList(true, true, true, true), "none", std::nullopt},
      {"qsv unavailable, nvenc available", probeList(true, false, false, false), "qsv",
       std::nullopt},
      {"vaapi available", probeList(false, false, true, false), "vaapi", "h264_vaapi"},
      {"videotoolbox on linux list", probeList(true, true, true, true), "videotoolbox",
       std::nullopt},
      {"unknown family", probeList(true, true, true, true), "cuda", std::nullopt},
      {"empty type", probeList(true, true, true, true), "", std::nullopt},
      {"family missing from list", {rec("nvenc", true)}, "vaapi", std::nullopt},
      // The first record of the family decides; a later one is not considered.
      {"first record decides", {rec("vaapi", false), rec("vaapi", true)}, "vaapi", std::nullopt},
      {"empty list", {}, "auto", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = SelectBestEncoderFrom(c.list, c.type);
    ASSERT_EQ(got.has_value(), c.wantName.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->Name, *c.wantName) << c.name;
      EXPECT_TRUE(got->Available) << c.name;
    }
  }
}

TEST(HWSelectTest, BestAvailableFromRegistryFollowsOS) {
  // One list holds an available encoder for each system. Rank 0 keeps nvenc out on darwin and
  // videotoolbox out on Linux, so the system name alone decides.
  std::vector<HWEncoder> list = probeList(true, false, false, false);
  list.push_back(rec("videotoolbox", true));
  EXPECT_EQ(selectBestAvailableEncoderFromRegistry(list, "darwin")->Type, "videotoolbox");
  EXPECT_EQ(selectBestAvailableEncoderFromRegistry(list, "linux")->Type, "nvenc");
}

// Saves and restores the probe's process-wide state around each test.
class ProbeStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    level_ = av_log_get_level();
    // An optional keeps "unset" apart from "set but empty", a difference the guard itself does not
    // preserve.
    if (const char* v = std::getenv(kLibvaMessagingLevelEnv)) libva_ = v;
  }
  // Runs after a failed assertion too, so one broken test does not leave logging silenced for the
  // next.
  void TearDown() override {
    av_log_set_level(level_);
    if (libva_) {
      ::setenv(kLibvaMessagingLevelEnv, libva_->c_str(), 1);
    } else {
      ::unsetenv(kLibvaMessagingLevelEnv);
    }
  }
  static void setLibva(const std::optional<std::string>& v) {
    if (v) {
      ::setenv(kLibvaMessagingLevelEnv, v->c_str(), 1);
    } else {
      ::unsetenv(kLibvaMessagingLevelEnv);
    }
  }
  static std::optional<std::string> libva() {
    const char* v = std::getenv(kLibvaMessagingLevelEnv);
    // Returns a copy, since a later setenv may change the storage behind the getenv pointer.
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

 private:
  int level_ = 0;
  std::optional<std::string> libva_;
};

// `before` is the variable's state when the guard is created, `after` the state expected once it
// is destroyed; nullopt means unset.
struct EnvCase {
  const char* name;
  std::optional<std::string> before;
  std::optional<std::string> after;
};
const EnvCase kEnvCases[] = {
    {"unset stays unset", std::nullopt, std::nullopt},
    {"value comes back", "3", "3"},
    {"empty ends up removed", "", std::nullopt},
};

TEST_F(ProbeStateTest, GuardQuietensAndRestores) {
  for (const auto& c : kEnvCases) {
    setLibva(c.before);
    // Differs from FFmpeg's default level, so a guard that merely reset to the default would be
    // caught.
    av_log_set_level(AV_LOG_DEBUG);
    {
      // The inner scope destroys the guard before the checks that follow it.
      auto quiet = suppressHWProbeLogging();
      EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET) << c.name;
      EXPECT_EQ(libva(), "0") << c.name;
    }
    EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG) << c.name;
    EXPECT_EQ(libva(), c.after) << c.name;
  }
}

TEST_F(ProbeStateTest, GuardRestoresAQuietLevel) {
  // A negative level is a level like any other.
  av_log_set_level(AV_LOG_QUIET);
  { auto quiet = suppressHWProbeLogging(); }
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
}

TEST_F(ProbeStateTest, EveryProbePathRestores) {
  // The "auto" row has no encoder name (the probe's first step fails); the others fail or pass
  // wherever this machine takes them.
  std::vector<hwEncoderRegistryEntry> rows = hardwareEncoderRegistryForOS("linux");
  rows.push_back(*hwEncoderRegistryEntryForType("auto"));
  // Five rows times three environment cases give 15 probes. The probe's answer is discarded
  // because it depends on the machine.
  for (const auto& row : rows) {
    for (const auto& c : kEnvCases) {
      setLibva(c.before);
      av_log_set_level(AV_LOG_VERBOSE);
      (void)testEncoderAvailable(row);
      EXPECT_EQ(av_log_get_level(), AV_LOG_VERBOSE) << row.cliName << ", " << c.name;
      EXPECT_EQ(libva(), c.after) << row.cliName << ", " << c.name;
    }
  }
}

TEST_F(ProbeStateTest, SelectNoneDoesNotProbe) {
  // A probe would remove an empty variable; untouched it stays set and empty.
  setLibva("");
  // Neither the quiet level nor FFmpeg's default, so a change would show.
  av_log_set_level(AV_LOG_WARNING);
  EXPECT_FALSE(SelectBestEncoder("none"));
  EXPECT_EQ(libva(), "");
  EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
  // Any other request probes.
  (void)SelectBestEncoder("auto");
  // The removed variable proves that a guard ran. This needs no hardware, as the guard is created
  // before the probe's first check.
  EXPECT_EQ(libva(), std::nullopt);
}

TEST_F(ProbeStateTest, DetectListsFourFamiliesInOrder) {
  const auto first = DetectHWEncoders();
  // Must stop the test on a mismatch, because the code below indexes up to first[3].
  ASSERT_EQ(first.size(), 4u);
  const char* kNames[] = {"h264_nvenc", "h264_qsv", "h264_vaapi", "h264_vulkan"};
  const char* kDescriptions[] = {"NVIDIA NVENC", "Intel Quick Sync Video", "VA-API",
                                 "Vulkan Video"};
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].Name, kNames[i]);
    EXPECT_EQ(first[i].Description, kDescriptions[i]);
    // Only an encoder this FFmpeg build has can pass.
    if (first[i].Available) {
      // The implication goes one way: an encoder can be built in and still be unavailable for lack
      // of a device.
      EXPECT_NE(avcodec_find_encoder_by_name(kNames[i]), nullptr);
    }
  }
  EXPECT_EQ(first[0].DeviceType, AV_HWDEVICE_TYPE_CUDA);
  EXPECT_EQ(first[3].DeviceType, AV_HWDEVICE_TYPE_VULKAN);
  // "auto" picks from the same kind of list: none when nothing passed.
  const bool any =
      first[0].Available || first[1].Available || first[2].Available || first[3].Available;
  // This call probes again, so the check relies on the machine giving the same answers twice.
  EXPECT_EQ(SelectBestEncoder("auto").has_value(), any);
}

}  // namespace
}  // namespace encoder
