#pragma once
// The simulated interface's sine, a buffer at a time. Every sample is, bit
// for bit,
//   amplitude * float(sin(2 pi fmod(frequency * frame / sampleRate, 1)))
// (the signal's definition, which tests compare against), at a fraction of
// what std::sin and std::fmod cost per sample: a polynomial close enough
// that its rounding to float is certain decides almost every sample, and
// std::sin decides the rest.
//
// Audio thread: allocates nothing, takes no lock.

#include <cstdint>

namespace zx4::platform {

void writeSineBlock(float* out, std::uint32_t frames, std::uint64_t firstFrame, double sampleRate, float amplitude,
                    double frequency);

}  // namespace zx4::platform
