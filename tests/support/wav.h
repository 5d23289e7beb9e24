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

}  // namespace testsupport
