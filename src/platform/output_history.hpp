#pragma once
// The last seconds that one simulated output channel played, kept so tests
// can read back what the engine sent to the hardware.
//
// Shared with the audio thread, which is the only writer: samples are relaxed
// atomics and the frame count is published with release, so a reader running
// at the same time sees whole samples (possibly one buffer stale) and never
// tears a value. Writing allocates nothing and takes no lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zx4::platform {

class OutputHistory {
 public:
  explicit OutputHistory(std::uint32_t capacityFrames);

  // Audio thread.
  void append(const float* samples, std::uint32_t frames);
  // Audio thread: `frames` of silence (a channel the client did not feed).
  void appendSilence(std::uint32_t frames);

  // Any thread: the newest `frames` samples, oldest first (fewer when less
  // has been played).
  std::vector<float> recent(std::uint32_t frames) const;
  std::uint32_t capacity() const { return capacity_; }

 private:
  const std::uint32_t capacity_;
  std::unique_ptr<std::atomic<float>[]> samples_;
  std::atomic<std::uint64_t> written_{0};
};

}  // namespace zx4::platform
