#pragma once
// Waiting for what a JACK server, libjack or the watch does, in the JACK
// suites.

#include <chrono>
#include <functional>
#include <thread>

namespace zx4::platform {

// Polls every 10 ms; the limit only ends a test that would otherwise hang.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zx4::platform
