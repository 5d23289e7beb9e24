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

// A WAV of any header and data, for files the decoder cannot take.
struct RawWav {
  uint16_t formatTag = 1;  // PCM
  uint16_t channels = 1;
  uint32_t rate = 44100;
  uint16_t bitsPerSample = 16;
  uint16_t blockAlign = 2;
  std::vector<unsigned char> fmtExtra;  // after the 16 basic bytes of the fmt chunk
  std::vector<unsigned char> data;
};

inline void WriteRawWav(const std::string& path, const RawWav& w) {
  std::vector<unsigned char> b;
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
  const auto fmtBytes = static_cast<uint32_t>(16 + w.fmtExtra.size());
  const auto dataBytes = static_cast<uint32_t>(w.data.size());
  const uint32_t pad = dataBytes % 2;
  tag("RIFF");
  put(4 + 8 + fmtBytes + 8 + dataBytes + pad, 4);
  tag("WAVE");
  tag("fmt ");
  put(fmtBytes, 4);
  put(w.formatTag, 2);
  put(w.channels, 2);
  put(w.rate, 4);
  put(w.rate * w.blockAlign, 4);
  put(w.blockAlign, 2);
  put(w.bitsPerSample, 2);
  b.insert(b.end(), w.fmtExtra.begin(), w.fmtExtra.end());
  tag("data");
  put(dataBytes, 4);
  b.insert(b.end(), w.data.begin(), w.data.end());
  if (pad != 0) b.push_back(0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
}

// A mono 16-bit WAV whose data chunk ends in one stray byte: the last packet holds less than a
// sample, so the decoder refuses it.
inline void WriteWavWithStrayByte(const std::string& path, int64_t samples) {
  RawWav w;
  for (int64_t i = 0; i < samples; ++i) {
    const auto v = static_cast<uint16_t>((i % 1000) * 16);
    w.data.push_back(static_cast<unsigned char>(v));
    w.data.push_back(static_cast<unsigned char>(v >> 8));
  }
  w.data.push_back(0x7f);
  WriteRawWav(path, w);
}

}  // namespace audio::testing
