#pragma once
// The engine's save-state notices, kept with the time each came. The
// callback shares ownership of the record, so that a save still pending when
// a test body leaves (a debounced one, say) touches nothing of the body.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio_engine.hpp"

namespace zx4::testing_support {

class SaveNotices {
 public:
  using Clock = std::chrono::steady_clock;

  struct Notice {
    bool saving;
    Clock::time_point at;
  };

  static std::shared_ptr<SaveNotices> install(AudioEngine& engine) {
    auto notices = std::make_shared<SaveNotices>();
    engine.setSaveStateCallback([notices](bool saving) -> boost::asio::awaitable<void> {
      notices->add(saving);
      co_return;
    });
    return notices;
  }

  // Waits until `count` saves have ended, however long the disk takes; the
  // bound only turns a save that never ends into a failure.
  bool waitForEndedSaves(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return ended() >= count; });
  }

  // Waits until a save that began at `since` or later has ended.
  bool waitForASaveEndedFrom(Clock::time_point since) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] {
      bool begun = false;
      for (const auto& notice : notices_) {
        begun = begun || (notice.saving && notice.at >= since);
        if (begun && !notice.saving) return true;
      }
      return false;
    });
  }

  std::vector<Notice> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }

  std::vector<bool> states() const {
    std::vector<bool> states;
    for (const auto& notice : notices()) states.push_back(notice.saving);
    return states;
  }

  // When each save began.
  std::vector<Clock::time_point> starts() const {
    std::vector<Clock::time_point> starts;
    for (const auto& notice : notices()) {
      if (notice.saving) starts.push_back(notice.at);
    }
    return starts;
  }

 private:
  void add(bool saving) {
    {
      std::lock_guard lock(mutex_);
      notices_.push_back({saving, Clock::now()});
    }
    changed_.notify_all();
  }

  std::size_t ended() const {
    std::size_t count = 0;
    for (const auto& notice : notices_) count += notice.saving ? 0 : 1;
    return count;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Notice> notices_;
};

}  // namespace zx4::testing_support
