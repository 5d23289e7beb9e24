#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Writes a 16-bit PCM WAV file of interleaved samples in [-1, 1].
void WriteWav16(const std::string& path, int sampleRate, int channels,
                const std::vector<double>& interleaved);

// `frames` frames of `channels` channels, each channel sample given by fn(frame index, channel).
std::vector<double> MakeSamples(int64_t frames, int channels,
                                const std::function<double(int64_t, int)>& fn);

// A sine of the given frequency and amplitude.
std::vector<double> Sine(int sampleRate, double seconds, double freq, double amplitude = 0.5,
                         int channels = 1);

// A mono 16-bit WAV of `n` samples whose values are all distinct and known exactly after
// decoding: sample i is ((i % 20011) - 10005) / 32768. Returns the decoded values.
std::vector<double> WriteRampWav(const std::string& path, int64_t n, int rate = 44100);

// A mono 16-bit WAV of `n` zero samples.
void WriteSilentWav(const std::string& path, int64_t n, int rate = 44100);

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
void WriteRawWav(const std::string& path, const RawWav& w);

// A mono 16-bit WAV whose data chunk ends in one stray byte: the last packet holds less than a
// sample, so the decoder refuses it.
void WriteWavWithStrayByte(const std::string& path, int64_t samples);

}  // namespace testsupport
