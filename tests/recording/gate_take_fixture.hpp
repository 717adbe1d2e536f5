#pragma once
// Gate takes through the engine with the track's recording operations held
// back, as they wait behind slow work on a loaded machine, and the passages
// each take must hold.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <vector>

#include "engine_recording_fixture.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4::testing_support {

// Holds a track's recording operations while it lives: the starts and
// stops polls queue meanwhile wait behind it, as they wait behind slow
// stops on a loaded machine.
class HeldOperations {
 public:
  HeldOperations(AudioEngine& engine, std::uint16_t id, Runtime& runtime)
      : runtime_(runtime), timer_(std::make_shared<boost::asio::steady_timer>(runtime.control())) {
    timer_->expires_at(boost::asio::steady_timer::time_point::max());
    onStrand([&engine, id, timer = timer_] {
      TrackRecordingQueue::Operation hold = [timer]() -> boost::asio::awaitable<void> {
        boost::system::error_code ended;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ended));
      };
      AudioEngineTestPeer(engine).recordingQueue().post(id, std::move(hold), "held by the test");
    });
  }
  ~HeldOperations() {
    onStrand([timer = timer_] { timer->cancel(); });
  }
  HeldOperations(const HeldOperations&) = delete;
  HeldOperations& operator=(const HeldOperations&) = delete;

 private:
  template <typename Function>
  void onStrand(Function function) {
    auto task = [function]() -> boost::asio::awaitable<void> {
      function();
      co_return;
    };
    boost::asio::co_spawn(runtime_.control(), std::move(task), boost::asio::use_future).get();
  }

  Runtime& runtime_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

class GateTakeEndTest : public EngineRecordingTest {
 protected:
  // Where each passage of `signal` that rises in [first, last) is held: from
  // the buffer in which it rose to the end of the buffer in which the
  // release completed (its 50 ms tail included: five 512-frame buffers).
  static std::vector<std::vector<std::int32_t>> passages(const platform::SignalSpec& signal, std::uint64_t first,
                                                         std::uint64_t last) {
    std::vector<std::vector<std::int32_t>> expected;
    for (std::uint64_t frame = first;;) {
      const std::uint64_t began = bufferWhereSignalRises(signal, frame);
      if (began >= last) return expected;
      frame = bufferWhereSignalFalls(signal, began) + 5 * kFrames;
      EXPECT_LE(frame, last);
      expected.push_back(expectedCodes(signal, began, frame - began));
    }
  }

  // The heartbeat's poll; it waits for what it queued unless that is held.
  void pollNow(bool held) {
    if (!held) {
      poll();
      return;
    }
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).checkTrackStateTransitions(); });
  }

  void settle() {
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).recordingOperationsSettled(); });
  }
};

}  // namespace zx4::testing_support
