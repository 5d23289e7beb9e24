/*
 * Generates sample data and writes it as WAV files by two routes. WriteWav16 turns doubles into
 * 16-bit PCM under a matching header, and the ramp and silence writers build on it. WriteRawWav
 * instead copies the header fields it is given without checking that they agree, which lets a test
 * describe a malformed file. MakeSamples and Sine only produce interleaved samples for a caller to
 * write.
 */
#include "tests/support/wav.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace testsupport {
namespace {

// Stores the low byte first, as WAV requires, whatever the byte order of the host.
void put16(std::FILE* f, uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, uint32_t v) {
  put16(f, static_cast<uint16_t>(v));
  put16(f, static_cast<uint16_t>(v >> 16));
}

}  // namespace

void WriteWav16(const std::string& path, int sampleRate, int channels,
                const std::vector<double>& interleaved) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path);
  const auto dataBytes = static_cast<uint32_t>(interleaved.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36.
  put32(f, 36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);
  put16(f, static_cast<uint16_t>(channels));
  put32(f, static_cast<uint32_t>(sampleRate));
  // Unsigned, so that a header claiming an absurd rate wraps as a 32-bit field would.
  put32(f, static_cast<uint32_t>(sampleRate) * static_cast<uint32_t>(channels) * 2u);
  put16(f, static_cast<uint16_t>(channels * 2));
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, dataBytes);
  for (double s : interleaved) {
    // Without the clamp, a sample beyond full scale would wrap to the opposite sign in the int16_t
    // cast. Scaling by 32767 maps -1.0 to -32767, so -32768 is not produced.
    const double c = std::fmax(-1.0, std::fmin(1.0, s));
    put16(f, static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 32767.0))));
  }
  std::fclose(f);
}

std::vector<double> MakeSamples(int64_t frames, int channels,
                                const std::function<double(int64_t, int)>& fn) {
  std::vector<double> out;
  out.reserve(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) out.push_back(fn(i, c));
  return out;
}

std::vector<double> Sine(int sampleRate, double seconds, double freq, double amplitude,
                         int channels) {
  const auto frames = static_cast<int64_t>(std::llround(sampleRate * seconds));
  // The channel index is ignored, so all channels carry the same signal.
  return MakeSamples(frames, channels, [&](int64_t i, int) {
    return amplitude *
           std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / sampleRate);
  });
}

std::vector<double> WriteRampWav(const std::string& path, int64_t n, int rate) {
  std::vector<double> written;
  std::vector<double> decoded;
  written.reserve(static_cast<size_t>(n));
  decoded.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    // Runs from -10005 to 10005 and starts over at i = 20011.
    const int v = static_cast<int>(i % 20011) - 10005;
    // Dividing by the writer's own factor makes its rounding land on `v` again. Sample 0 is stored
    // as -10005 and comes back as -10005 / 32768.
    written.push_back(v / 32767.0);  // the writer scales by 32767
    decoded.push_back(v / 32768.0);  // FFmpeg's s16 to double
  }
  WriteWav16(path, rate, 1, written);
  return decoded;
}

void WriteSilentWav(const std::string& path, int64_t n, int rate) {
  WriteWav16(path, rate, 1, std::vector<double>(static_cast<size_t>(n), 0.0));
}

void WriteRawWav(const std::string& path, const RawWav& w) {
  std::vector<unsigned char> b;
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
  const auto fmtBytes = static_cast<uint32_t>(16 + w.fmtExtra.size());
  const auto dataBytes = static_cast<uint32_t>(w.data.size());
  // RIFF chunks are padded to an even length. The pad byte counts in the RIFF size but not in the
  // data size: 3 data bytes with no fmtExtra give a data size of 3 and a RIFF size of 40.
  const uint32_t pad = dataBytes % 2;
  tag("RIFF");
  put(4 + 8 + fmtBytes + 8 + dataBytes + pad, 4);
  tag("WAVE");
  tag("fmt ");
  put(fmtBytes, 4);
  put(w.formatTag, 2);
  put(w.channels, 2);
  put(w.rate, 4);
  // Unsigned arithmetic, so an extreme rate wraps to 32 bits.
  put(w.rate * w.blockAlign, 4);
  put(w.blockAlign, 2);
  put(w.bitsPerSample, 2);
  b.insert(b.end(), w.fmtExtra.begin(), w.fmtExtra.end());
  tag("data");
  put(dataBytes, 4);
  b.insert(b.end(), w.data.begin(), w.data.end());
  if (pad != 0) b.push_back(0);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void WriteWavWithStrayByte(const std::string& path, int64_t samples) {
  RawWav w;
  for (int64_t i = 0; i < samples; ++i) {
    // The values stay between 0 and 15984, so they are positive as signed 16-bit samples.
    const auto v = static_cast<uint16_t>((i % 1000) * 16);
    w.data.push_back(static_cast<unsigned char>(v));
    w.data.push_back(static_cast<unsigned char>(v >> 8));
  }
  // The data size includes this byte: 100 samples give 201, not a multiple of the block size of 2.
  w.data.push_back(0x7f);
  WriteRawWav(path, w);
}

}  // namespace testsupport
