#pragma once

// Fixtures shared by the audio tests (not part of the library).

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ffmpeg_cli.h"
#include "tests/support/wav.h"

namespace audio::testing {

// A mono 16-bit WAV of `n` samples whose values are all distinct and known exactly after
// decoding: sample i is ((i % 20011) - 10005) / 32768.
inline std::vector<double> WriteRampWav(const std::string& path, int64_t n, int rate = 44100) {
  std::vector<double> written;
  std::vector<double> decoded;
  written.reserve(static_cast<size_t>(n));
  decoded.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const int v = static_cast<int>(i % 20011) - 10005;
    written.push_back(v / 32767.0);  // the writer scales by 32767
    decoded.push_back(v / 32768.0);  // FFmpeg's s16 to double
  }
  testsupport::WriteWav16(path, rate, 1, written);
  return decoded;
}

inline void WriteSilentWav(const std::string& path, int64_t n, int rate = 44100) {
  testsupport::WriteWav16(path, rate, 1, std::vector<double>(static_cast<size_t>(n), 0.0));
}

// A mono 16-bit WAV whose data chunk ends in one stray byte: the last packet holds less than a
// sample, so the decoder refuses it.
inline void WriteWavWithStrayByte(const std::string& path, int64_t samples) {
  std::vector<unsigned char> b;
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
  const auto dataBytes = static_cast<uint32_t>(samples * 2 + 1);
  tag("RIFF");
  put(36 + dataBytes + 1, 4);  // with the pad byte of an odd chunk
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(44100, 4);
  put(88200, 4);
  put(2, 2);
  put(16, 2);
  tag("data");
  put(dataBytes, 4);
  for (int64_t i = 0; i < samples; ++i) put(static_cast<uint32_t>(i % 1000) * 16, 2);
  b.push_back(0x7f);  // the stray byte
  b.push_back(0);     // pad
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
}

}  // namespace audio::testing
