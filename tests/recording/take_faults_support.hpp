#pragma once
// What the take fault suites share: an engine clocked by the test one buffer
// at a time whose tracks' pushed conditions are kept, what a track shows,
// a block rendered and drained by every writer, and a start held at its
// files while the ring goes on.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_recording_fixture.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {

// The buffers of one 8192-sample block, the recorder's read size.
inline constexpr unsigned kBlockBuffers = 8192 / testing_support::kFrames;

class TakeFaultsTest : public testing_support::EngineRecordingTest {
 protected:
  void SetUp() override {
    testing_support::EngineRecordingTest::SetUp();
    onStrand([this] {
      engine().setTrackConditionCallback([this](Track track) -> boost::asio::awaitable<void> {
        std::lock_guard guard(pushedLock_);
        pushed_.push_back(std::move(track));
        co_return;
      });
      return 0;
    });
  }

  std::optional<std::string> shownError(std::uint16_t id = 0) {
    return onStrand([this, id] { return engine().trackTable().get(id ? id : id_)->recordingError; });
  }
  std::uint32_t shownState(std::uint16_t id = 0) {
    return onStrand([this, id] { return engine().trackTable().get(id ? id : id_)->trackState; });
  }
  // The last recordingError pushed to the clients for the track.
  std::optional<std::optional<std::string>> lastPushedError(std::uint16_t id = 0) {
    std::lock_guard guard(pushedLock_);
    for (auto at = pushed_.rbegin(); at != pushed_.rend(); ++at) {
      if (at->id == (id ? id : id_)) return at->recordingError;
    }
    return std::nullopt;
  }
  bool pushedError(const std::optional<std::string>& error, std::uint16_t id = 0) {
    const std::optional<std::optional<std::string>> wanted(error);
    return test::eventually([&] { return lastPushedError(id) == wanted; });
  }
  // One block more, and every track's writer has read it: no ring overruns.
  void renderBlockAndDrain(const std::vector<std::uint16_t>& ids) {
    render(kBlockBuffers);
    const auto drained = [&] {
      for (const auto id : ids) {
        const auto ring = engine().recordingCoordinator()->recorder(id)->ringBuffer();
        if (render::ringbuffer_read_available(ring->buffer, 0) >= 8192) return false;
      }
      return true;
    };
    ASSERT_TRUE(test::eventually(drained, std::chrono::seconds(60)));
  }

  // From the next coordinator on, each take's files are created only once
  // the gate is opened.
  std::shared_ptr<test::Gate> holdFileCreations() {
    auto creations = std::make_shared<test::Gate>(false);
    AudioEngineTestPeer(engine()).setRecordingWriterFactory([creations](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
      return std::make_shared<test::GatedWriter>(creations, nullptr);
    });
    return creations;
  }
  // One poll, whose start waits at its files while the ring goes on past
  // everything it held; then every operation, the start let through.
  void pollWithTheStartHeldPastTheRing(test::Gate& creations) {
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).checkTrackStateTransitions(); });
    ASSERT_TRUE(creations.waitForWaiter());
    const auto ring = engine().recordingCoordinator()->recorder(id_)->ringBuffer();
    render(static_cast<unsigned>(ring->capacity / testing_support::kFrames) + 8);
    creations.open();
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).recordingOperationsSettled(); });
  }

  std::mutex pushedLock_;
  std::vector<Track> pushed_;
};

}  // namespace zx4
