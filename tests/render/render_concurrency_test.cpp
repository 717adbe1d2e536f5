// The lock-free hand-overs under real threads (also run under
// ThreadSanitizer): the ring's producer and its two consumers, and bus edits
// and ring releases while callbacks run.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "render/bus_slots.hpp"
#include "render/render_grace.hpp"
#include "render/ring_passes.hpp"
#include "render/track_slots.hpp"
#include "render_fixture.hpp"

namespace zx4::render {
namespace {

using testing::OutputBuffers;
using testing::RenderFixture;

TEST(RenderConcurrency, RingCarriesAnIndexCodedStreamToBothConsumers) {
  constexpr std::uint64_t kTotal = 1 << 21;  // exact as floats
  RingBufferSPMC* ring = ringbuffer_create(4096);
  ringbuffer_set_consumer_active(ring, 0, true);
  ringbuffer_set_consumer_active(ring, 1, true);

  auto consume = [ring](std::uint32_t consumer, std::uint32_t chunk, bool* ok) {
    std::vector<float> block(chunk);
    std::uint64_t next = 0;
    while (next < kTotal) {
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, kTotal - next));
      const RingReadResult result = ringbuffer_read(ring, consumer, block.data(), count);
      if (result == RingReadResult::notEnoughData) {
        std::this_thread::yield();
        continue;
      }
      if (result != RingReadResult::ok) return;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (block[i] != static_cast<float>(next + i)) return;  // lost or repeated
      }
      next += count;
    }
    *ok = true;
  };
  bool firstOk = false, secondOk = false;
  std::thread first(consume, 0u, 1000u, &firstOk);
  std::thread second(consume, 1u, 333u, &secondOk);

  // The test's producer waits for room so that nothing is lapped.
  std::vector<float> block(1024);
  std::uint64_t written = 0;
  std::uint32_t size = 1;
  while (written < kTotal) {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kTotal - written));
    const std::uint64_t backlog = std::max(ringbuffer_read_available(ring, 0), ringbuffer_read_available(ring, 1));
    if (backlog + count > ring->capacity) {
      std::this_thread::yield();
      continue;
    }
    for (std::uint32_t i = 0; i < count; ++i) block[i] = static_cast<float>(written + i);
    ASSERT_EQ(ringbuffer_write(ring, block.data(), count), RingWriteResult::ok);
    written += count;
    size = size % 700 + 37;
  }
  first.join();
  second.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  EXPECT_EQ(ring->overrunCount[0].load() + ring->overrunCount[1].load(), 0u);
  ringbuffer_destroy(ring);
}

// A producer that never waits laps a consumer reading blocks as large as
// half the ring, so reads keep overlapping writes still in progress. Every
// read reported as a success must hold exactly the samples it asked for;
// samples from a later lap would be a torn read.
TEST(RenderConcurrency, ReadsOverlappingAWriteInProgressAreNeverReportedAsSuccess) {
// Bounded by counts: this many reads that either succeed or report an
// overrun, among them at least kMinimumGoodReads successes. Sanitized and
// unoptimised builds copy far more slowly and make fewer.
#if defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
  constexpr std::uint64_t kReads = 4'000;
  constexpr std::uint64_t kMinimumGoodReads = 200;
#else
  constexpr std::uint64_t kReads = 1'000'000;
  constexpr std::uint64_t kMinimumGoodReads = 10'000;
#endif
  constexpr std::uint32_t kBlock = 4096;
  // Sample p carries the code p % kCodes; a later lap of the 8192-sample
  // ring carries a different code for the same index.
  constexpr std::uint32_t kCodes = 8 * 2 * kBlock;
  std::vector<float> codes(kCodes + kBlock);
  for (std::uint32_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<float>(i % kCodes);
  RingBufferSPMC* ring = ringbuffer_create(2 * kBlock);
  ringbuffer_set_consumer_active(ring, 0, true);
  std::atomic<bool> done{false};

  std::thread producer([&] {
    std::uint64_t written = 0;
    while (!done.load(std::memory_order_relaxed)) {
      ringbuffer_write(ring, codes.data() + written % kCodes, kBlock);
      written += kBlock;
    }
  });

  std::vector<float> block(kBlock);
  std::uint64_t goodReads = 0, tornReads = 0, overruns = 0;
  while (goodReads + overruns < kReads || goodReads < kMinimumGoodReads) {
    const std::uint64_t position = ring->readPos[0].value.load(std::memory_order_relaxed);
    const RingReadResult result = ringbuffer_read(ring, 0, block.data(), kBlock);
    if (result == RingReadResult::overrun) {
      ++overruns;
      ringbuffer_resync_consumer(ring, 0);
      continue;
    }
    if (result != RingReadResult::ok) continue;
    ++goodReads;
    const float* expected = codes.data() + position % kCodes;
    if (std::memcmp(block.data(), expected, kBlock * sizeof(float)) != 0) ++tornReads;
  }
  done.store(true);
  producer.join();
  ringbuffer_destroy(ring);
  EXPECT_EQ(tornReads, 0u) << "of " << goodReads << " reads, with " << overruns << " overruns";
}

// Runs callbacks on its own thread until stopped, checking after each one
// that every live source list it can see is one the engine published whole.
class AudioThread {
 public:
  explicit AudioThread(RenderFixture& fixture) : fixture_(fixture) {
    thread_ = std::thread([this] { run(); });
  }
  ~AudioThread() { stop(); }

  void stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
  }
  bool sawTornList() const { return torn_.load(); }
  std::uint64_t callbacks() const { return fixture_->callbackCount.load(); }

 private:
  void run() {
    OutputBuffers outputs(2, 64);
    while (running_.load()) {
      fixture_.render(outputs, 64);
      for (const BusState& bus : fixture_->buses) {
        if (bus.active.load(std::memory_order_acquire) && !wholeList(*bus.activeSourceView.load(std::memory_order_acquire))) {
          torn_.store(true);
        }
      }
    }
  }

  // Entries are added in track order with pan 0, then updated with a pan
  // that is their gain / 1024: any other pairing is half of two edits.
  static bool wholeList(const BusSourceView& view) {
    bool solo = false;
    for (std::uint16_t i = 0; i < view.count; ++i) {
      const BusSourceState& s = view.items[i];
      if (s.trackId != i) return false;
      if (s.pan != 0.0f && s.pan != s.gain / 1024.0f) return false;
      solo = solo || (s.solo && s.enabled);
    }
    return solo == view.hasSoloActive;
  }

  RenderFixture& fixture_;
  std::atomic<bool> running_{true};
  std::atomic<bool> torn_{false};
  std::thread thread_;
};

void publishEverything(RenderFixture& fixture) {
  while (RenderState_publishPendingEdits(fixture.bookkeeping()) != 0) std::this_thread::yield();
}

TEST(RenderConcurrency, BusEditsWhileCallbacksRunNeverExposeATornList) {
  RenderFixture fixture;
  fixture.allocateBusBuffers();
  for (std::uint32_t t = 0; t < 8; ++t) {
    Track_createWithId(fixture.bookkeeping(), t);
    fixture->tracks[t].hwInputIndex.store(0);
  }
  RenderState_setOutputUnitRunning(fixture.state(), true);
  AudioThread audio(fixture);

  for (int generation = 1; generation <= 300; ++generation) {
    const float gain = static_cast<float>(generation);
    const auto slot = static_cast<std::uint32_t>(generation % 4);
    if (generation % 3 == 0) {  // a full rebuild of the slot
      Bus_deactivate(fixture.bookkeeping(), slot);
      Bus_activate(fixture.bookkeeping(), slot, 2);
      for (std::uint32_t t = 0; t < 8; ++t) Bus_addSource(fixture.bookkeeping(), slot, t, gain);
      Bus_recalculateProcessingOrder(fixture.bookkeeping());
    }
    for (std::uint32_t t = 0; t < 8; ++t) {  // hot edits, folded while they wait
      Bus_updateSource(fixture.bookkeeping(), slot, t, false, t == static_cast<std::uint32_t>(generation % 8), gain, gain / 1024.0f);
    }
    publishEverything(fixture);
  }
  audio.stop();
  EXPECT_FALSE(audio.sawTornList());
  EXPECT_GT(audio.callbacks(), 0u);
}

TEST(RenderConcurrency, RingsReleasedWhileCallbacksWriteThem) {
  RenderFixture fixture;
  fixture.allocateBusBuffers();
  Track_createWithId(fixture.bookkeeping(), 0);
  fixture->tracks[0].trackState.store(TrackRecordingState::manualRecording);
  Bus_activate(fixture.bookkeeping(), 0, 2);
  Bus_addSource(fixture.bookkeeping(), 0, 0, 1.0f);
  Bus_recalculateProcessingOrder(fixture.bookkeeping());
  RenderState_setOutputUnitRunning(fixture.state(), true);
  AudioThread audio(fixture);

  for (int i = 0; i < 200; ++i) {
    RingBufferSPMC* trackRing = ringbuffer_create(1024);
    RingBufferSPMC* busRing = ringbuffer_create(1024);
    Track_setRingBuffer(fixture.bookkeeping(), 0, trackRing);
    Bus_attachWsRingBuffer(fixture.bookkeeping(), 0, busRing);
    std::this_thread::yield();
    Track_setRingBuffer(fixture.bookkeeping(), 0, nullptr);
    Bus_detachWsRingBuffer(fixture.bookkeeping(), 0);
    // The owners let go at once; the block keeps them until it is safe.
    ringbuffer_destroy(trackRing);
    ringbuffer_destroy(busRing);
    RenderState_publishPendingEdits(fixture.bookkeeping());
  }
  const std::uint64_t until = audio.callbacks() + 3;
  while (audio.callbacks() < until) std::this_thread::yield();
  publishEverything(fixture);
  RenderState_publishPendingEdits(fixture.bookkeeping());
  EXPECT_TRUE(fixture.bookkeeping()->parkedRings.empty());
  audio.stop();
}

// Rings published together advance together, a buffer per callback: the
// positions read between two ring passes are always equal, however the
// reads fall against the callbacks.
TEST(RenderConcurrency, RingPositionsReadBetweenPassesAllEndTheSameBuffer) {
  constexpr std::uint32_t kTracks = 32;
  RenderFixture fixture;
  std::vector<RingBufferSPMC*> rings;
  for (std::uint32_t t = 0; t < kTracks; ++t) {
    Track_createWithId(fixture.bookkeeping(), t);
    fixture->tracks[t].hwInputIndex.store(0);
    fixture->tracks[t].trackState.store(TrackRecordingState::manualRecording);
    rings.push_back(ringbuffer_create(1024));
    Track_setRingBuffer(fixture.bookkeeping(), t, rings.back());
  }
  publishEverything(fixture);  // every track live from the first callback on
  RenderState_setOutputUnitRunning(fixture.state(), true);
  AudioThread audio(fixture);
  std::vector<std::uint64_t> positions(kTracks);
  std::uint64_t writtenWhenFound = 0;  // ring 0's position at the last reading between passes
  int torn = 0;
  int betweenReadings = 0;
  // Reads until it has found the thread between passes often enough after
  // the rings were written: how many readings that takes depends on how the
  // machine shares its cores between the two threads. A reader that never
  // found the thread there (it runs callbacks back to back) reads as it can
  // and says so; the bound only ends a run that would otherwise go on.
  for (long readings = 0; readings < 100'000'000; ++readings) {
    if (audio.callbacks() >= 2'000 && betweenReadings >= 1'000 && writtenWhenFound > 0) break;
    const bool between = RingPass_readBetween(fixture.state(), [&] {
      for (std::uint32_t t = 0; t < kTracks; ++t) positions[t] = rings[t]->writePos.load(std::memory_order_acquire);
    });
    if (!between) continue;
    ++betweenReadings;
    writtenWhenFound = positions.front();
    for (const auto position : positions) torn += position != positions.front();
  }
  audio.stop();
  EXPECT_EQ(torn, 0);
  EXPECT_GE(betweenReadings, 1'000);
  EXPECT_GT(writtenWhenFound, 0u);
  for (std::uint32_t t = 0; t < kTracks; ++t) Track_setRingBuffer(fixture.bookkeeping(), t, nullptr);
  for (auto* ring : rings) ringbuffer_destroy(ring);
}

}  // namespace
}  // namespace zx4::render
