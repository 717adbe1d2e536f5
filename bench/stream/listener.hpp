#pragma once
// What one bench client records of its stream, whichever way it reads.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zx4::bench {

inline std::uint64_t nowMicros() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Two frames of one pass may carry the same microsecond: a frame is known
// by its timestamp and its place among the frames of that timestamp, which
// every client receives in the same order.
constexpr std::uint64_t kSameStampRoom = 4;
inline std::uint64_t frameKey(std::uint64_t stamp, std::uint64_t place) { return stamp * kSameStampRoom + place; }
inline std::uint64_t stampOf(std::uint64_t key) { return key / kSameStampRoom; }

inline std::uint64_t timestampOf(const std::string& bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

struct Listener {
  int bus = 0;
  bool slow = false;
  bool ended = false;  // the upgrade failed or the stream ended early
  std::vector<std::uint64_t> timestamps;  // frame keys (frameKey()); within the window after keepWindow()
  std::vector<std::uint64_t> receipts;    // when each of them arrived, microseconds
  std::vector<std::uint64_t> latencies;   // from its ring write, microseconds
  long readInWindow = 0;                  // frames received while the window was open, whatever their age
  std::uint64_t previousStamp = 0, place = 0;

  // Room for `seconds` of frames, so that reading does not reallocate.
  void reserve(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * 100.0);
    timestamps.reserve(frames);
    receipts.reserve(frames);
  }

  // Every frame is kept: the window's bounds on the wall clock are known
  // only once it has closed (window_clocks.hpp).
  void note(const std::string& bytes, std::uint64_t received) {
    const std::uint64_t stamp = timestampOf(bytes);
    place = stamp == previousStamp ? std::min(place + 1, kSameStampRoom - 1) : 0;
    previousStamp = stamp;
    timestamps.push_back(frameKey(stamp, place));
    receipts.push_back(received);
  }

  // Keeps the frames stamped in [from, to) and counts those received in it.
  void keepWindow(std::uint64_t from, std::uint64_t to) {
    std::size_t kept = 0;
    readInWindow = 0;
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
      if (receipts[i] >= from && receipts[i] < to) ++readInWindow;
      const std::uint64_t stamp = stampOf(timestamps[i]);
      if (stamp < from || stamp >= to) continue;
      timestamps[kept] = timestamps[i];
      receipts[kept] = receipts[i];
      ++kept;
    }
    timestamps.resize(kept);
    receipts.resize(kept);
  }
};

}  // namespace zx4::bench
