/*
 * Exercises a ring with one writer and two independent consumers, numbered 0 and 1, through its
 * free functions and its public counters. Write and read positions keep counting up and are masked
 * into storage whose size is a power of two, so the amount available is the distance between them.
 * A write goes ahead even when it laps a consumer. A lapped consumer gets no data until it is
 * moved to the present, and the writer is told of the loss only if that consumer is switched on.
 * The tests act as both sides in one thread, so the outcomes are repeatable.
 */
#include "render/ringbuffer_spmc.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <numeric>
#include <vector>

#include "render/ring_buffer.hpp"

namespace zx4::render {
namespace {

// The ring comes from ringbuffer_create and must go back through ringbuffer_destroy, not delete.
// unique_ptr skips the deleter when creation returned null.
struct RingDeleter {
  void operator()(RingBufferSPMC* ring) const { ringbuffer_destroy(ring); }
};
using Ring = std::unique_ptr<RingBufferSPMC, RingDeleter>;

Ring makeRing(std::uint64_t capacity) { return Ring(ringbuffer_create(capacity)); }

// Consecutive whole numbers make each sample reveal its position, so a shifted or stale read shows
// up. Floats hold whole numbers exactly up to 2^24, far above the counts used here.
std::vector<float> ramp(std::uint32_t count, float first) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), first);
  return values;
}

// RUSAGE_THREAD leaves out faults taken by other threads. Minor faults are those served without
// disk access, as for the first touch of an anonymous page.
long minorPageFaultsOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

TEST(RingBuffer, CapacityIsRoundedUpToAPowerOfTwo) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {1, 1}, {2, 2}, {3, 4}, {8, 8}, {1000, 1024}, {96000, 131072}, {131072, 131072},
  };
  for (const auto& [requested, capacity] : cases) {
    Ring ring = makeRing(requested);
    ASSERT_NE(ring, nullptr) << requested;
    EXPECT_EQ(ring->capacity, capacity) << requested;
    // Because the capacity is a power of two, position & mask equals position % capacity.
    EXPECT_EQ(ring->mask, capacity - 1) << requested;
    EXPECT_FALSE(ringbuffer_is_consumer_active(ring.get(), 0));
    EXPECT_FALSE(ringbuffer_is_consumer_active(ring.get(), 1));
  }
  EXPECT_EQ(ringbuffer_create(0), nullptr);
  // 2^63 is already a power of two, so rounding does not rule it out, but that many 4-byte floats
  // would need 2^65 bytes, more than a 64-bit size can express.
  EXPECT_EQ(ringbuffer_create(std::uint64_t{1} << 63), nullptr);
}

TEST(RingBuffer, ReadsBackWhatWasWrittenAcrossTheEnd) {
  Ring ring = makeRing(8);
  float out[8] = {};
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 0), 0u);
  EXPECT_EQ(ringbuffer_read(ring.get(), 0, out, 1), RingReadResult::notEnoughData);

  const auto first = ramp(6, 1.0f);
  EXPECT_EQ(ringbuffer_write(ring.get(), first.data(), 6), RingWriteResult::ok);
  ASSERT_EQ(ringbuffer_read(ring.get(), 0, out, 6), RingReadResult::ok);
  EXPECT_EQ(std::vector<float>(out, out + 6), first);

  // Positions 6..11 wrap round the end of the 8-sample storage.
  const auto second = ramp(6, 100.0f);
  // The samples land at indices 6 and 7, then 0 to 3. Starting at 100 keeps them apart from the
  // leftovers of the first write.
  EXPECT_EQ(ringbuffer_write(ring.get(), second.data(), 6), RingWriteResult::ok);
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 0), 6u);
  ASSERT_EQ(ringbuffer_read(ring.get(), 0, out, 6), RingReadResult::ok);
  EXPECT_EQ(std::vector<float>(out, out + 6), second);
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 0), 0u);
  EXPECT_EQ(ringbuffer_read(ring.get(), 0, out, 1), RingReadResult::notEnoughData);
}

TEST(RingBuffer, WriteHundredReadHundred) {
  Ring ring = makeRing(128);
  const auto samples = ramp(100, 0.0f);
  std::vector<float> out(100);
  ringbuffer_write(ring.get(), samples.data(), 100);
  // Consumer 1 was never switched on; reading does not depend on the active flag.
  EXPECT_EQ(ringbuffer_read(ring.get(), 1, out.data(), 100), RingReadResult::ok);
  EXPECT_EQ(out, samples);
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 1), 0u);
  EXPECT_EQ(ringbuffer_read(ring.get(), 1, out.data(), 100), RingReadResult::notEnoughData);
}

// The parameter is the consumer under test, so both consumers go through the same steps.
class RingOverrun : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RingOverrun, ActiveConsumerIsToldAndResyncs) {
  const std::uint32_t consumer = GetParam();
  Ring ring = makeRing(8);
  ringbuffer_set_consumer_active(ring.get(), consumer, true);
  const auto samples = ramp(9, 1.0f);
  EXPECT_EQ(ringbuffer_write(ring.get(), samples.data(), 8), RingWriteResult::ok);
  // Eight samples fill the ring without loss. The ninth replaces position 0, which the consumer
  // has not read yet.
  EXPECT_EQ(ringbuffer_write(ring.get(), samples.data() + 8, 1), RingWriteResult::overrun);
  EXPECT_EQ(ring->overrunCount[consumer].load(), 1u);
  // The other consumer is just as far behind, but it is switched off and so is not counted.
  EXPECT_EQ(ring->overrunCount[1 - consumer].load(), 0u);
  EXPECT_TRUE(ringbuffer_check_overrun(ring.get(), consumer));

  float out[4] = {};
  EXPECT_EQ(ringbuffer_read(ring.get(), consumer, out, 4), RingReadResult::overrun);
  // A refused read does not repair anything: the consumer keeps getting overrun until it is
  // resynced.
  EXPECT_EQ(ringbuffer_read(ring.get(), consumer, out, 4), RingReadResult::overrun);
  // Resyncing gives up all unread samples and moves the consumer to the write position, hence 0
  // available.
  ringbuffer_resync_consumer(ring.get(), consumer);
  EXPECT_EQ(ringbuffer_read_available(ring.get(), consumer), 0u);
  EXPECT_FALSE(ringbuffer_check_overrun(ring.get(), consumer));

  ringbuffer_write(ring.get(), samples.data(), 4);
  ASSERT_EQ(ringbuffer_read(ring.get(), consumer, out, 4), RingReadResult::ok);
  EXPECT_EQ(out[3], 4.0f);
}

INSTANTIATE_TEST_SUITE_P(BothConsumers, RingOverrun, ::testing::Values(0u, 1u));

TEST(RingBuffer, InactiveConsumerIsNotCountedButStillSeesTheLap) {
  Ring ring = makeRing(8);
  const auto samples = ramp(12, 0.0f);
  EXPECT_EQ(ringbuffer_write(ring.get(), samples.data(), 12), RingWriteResult::ok);
  EXPECT_EQ(ring->overrunCount[0].load(), 0u);
  // The distance is not capped at the capacity: 12 are reported although the ring holds 8. A
  // caller can't take this number as samples it can still read.
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 0), 12u);
  float out[2] = {};
  EXPECT_EQ(ringbuffer_read(ring.get(), 0, out, 2), RingReadResult::overrun);
}

TEST(RingBuffer, SwitchingAConsumerOnStartsItAtThePresent) {
  Ring ring = makeRing(16);
  const auto samples = ramp(10, 0.0f);
  ringbuffer_write(ring.get(), samples.data(), 10);
  ringbuffer_set_consumer_active(ring.get(), 1, true);
  EXPECT_TRUE(ringbuffer_is_consumer_active(ring.get(), 1));
  // Consumer 1 skips the ten samples already written, while consumer 0 keeps its own backlog of
  // ten.
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 1), 0u);
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 0), 10u);
  ringbuffer_write(ring.get(), samples.data(), 3);
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 1), 3u);
}

// A ring of 16 that has seen positions 0..39 still holds 24..39 intact.
TEST(RingBuffer, SwitchingAConsumerOnAtAPositionClampsItIntoWhatTheRingHolds) {
  struct Case {
    std::uint64_t requested;
    std::uint64_t writeInProgressEnd;  // 40: no write in progress
    std::uint64_t expected;
  };
  // The oldest intact position is the end of the write in progress minus 16, but no later than the
  // write position 40. An end of 40 gives 24 and an end of 44 gives 28. An end of 60 would give
  // 44, which is capped at 40. The request is then held between that position and 40.
  const Case cases[] = {
      {30, 40, 30},  // inside the ring: kept
      {24, 40, 24},  // the oldest intact sample
      {5, 40, 24},   // overwritten long ago: the oldest intact sample
      {40, 40, 40},  // the present: nothing to read yet
      {100, 40, 40},  // the future: the present
      {24, 44, 28},  // a write running up to 44 may already touch 24..27
      {30, 60, 40},  // a write longer than the ring leaves nothing intact
  };
  for (const Case& c : cases) {
    Ring ring = makeRing(16);
    const auto samples = ramp(40, 0.0f);
    for (std::uint32_t offset = 0; offset < 40; offset += 10) {
      ringbuffer_write(ring.get(), samples.data() + offset, 10);
    }
    // Plays a writer that has announced how far it will write but has not yet moved the write
    // position.
    ring->writeEnd.store(c.writeInProgressEnd);

    const std::uint64_t used = ringbuffer_set_consumer_active_at(ring.get(), 1, c.requested);

    EXPECT_EQ(used, c.expected) << c.requested;
    EXPECT_TRUE(ringbuffer_is_consumer_active(ring.get(), 1)) << c.requested;
    EXPECT_FALSE(ringbuffer_is_consumer_active(ring.get(), 0)) << c.requested;
    const std::uint64_t available = ringbuffer_read_available(ring.get(), 1);
    EXPECT_EQ(available, 40 - c.expected) << c.requested;
    // Ends the pretended write before reading, so the read runs against a ring at rest.
    ring->writeEnd.store(40);
    std::vector<float> out(16);
    // A read of zero samples counts as bad arguments, so the cases that start at the present stop
    // here.
    if (available == 0) continue;
    ASSERT_EQ(ringbuffer_read(ring.get(), 1, out.data(), std::uint32_t(available)), RingReadResult::ok)
        << c.requested;
    for (std::uint64_t i = 0; i < available; ++i) {
      // The ramp started at 0, so each sample's value is its position.
      EXPECT_EQ(out[i], float(c.expected + i)) << c.requested << " at " << i;
    }
  }
}

TEST(RingBuffer, SwitchingAConsumerOnAtAPositionRefusesBadArguments) {
  Ring ring = makeRing(16);
  const auto samples = ramp(10, 0.0f);
  ringbuffer_write(ring.get(), samples.data(), 10);
  EXPECT_EQ(ringbuffer_set_consumer_active_at(nullptr, 0, 5), 0u);
  EXPECT_EQ(ringbuffer_set_consumer_active_at(ring.get(), 2, 5), 0u);
  // A refused call must not switch on the other consumers either.
  EXPECT_FALSE(ringbuffer_is_consumer_active(ring.get(), 0));
  EXPECT_FALSE(ringbuffer_is_consumer_active(ring.get(), 1));
}

TEST(RingBuffer, WriteLongerThanTheRingKeepsItsNewestSamples) {
  Ring ring = makeRing(8);
  ringbuffer_set_consumer_active(ring.get(), 0, true);
  const auto samples = ramp(20, 0.0f);
  EXPECT_EQ(ringbuffer_write(ring.get(), samples.data(), 20), RingWriteResult::overrun);
  // The position advances by all 20 samples, not by the 8 that fit, so later positions still match
  // their indices. Position 12 sits at index 4 and position 19 at index 3.
  EXPECT_EQ(ring->writePos.load(), 20u);
  ringbuffer_resync_consumer(ring.get(), 0);
  // The storage holds positions 12..19 at their usual indices.
  for (std::uint64_t p = 12; p < 20; ++p) EXPECT_EQ(ring->buffer[p & ring->mask], float(p)) << p;
}

// The audio thread writes a newly armed track's ring: its first lap must not
// map the storage page by page through page faults.
TEST(RingBuffer, TheFirstLapTakesNoPageFaults) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer maps its own shadow of the ring on first use";
#endif
  constexpr std::uint64_t kCapacity = std::uint64_t{1} << 18;  // 256 pages of 4 KiB
  constexpr std::uint32_t kBlock = 4096;
  const std::vector<float> block(kBlock, 0.5f);
  Ring warmUp = makeRing(kBlock);
  ringbuffer_write(warmUp.get(), block.data(), kBlock);  // maps the write path's own code
  Ring ring = makeRing(kCapacity);

  // Counting starts after the ring is created, so faults taken while creating it are not held
  // against the writes.
  const long before = minorPageFaultsOfThisThread();
  // 64 blocks of 4096 samples make exactly one lap and touch each page of the storage.
  for (std::uint64_t written = 0; written < kCapacity; written += kBlock) {
    ringbuffer_write(ring.get(), block.data(), kBlock);
  }
  // A few stray faults are tolerated. Storage mapped on first touch would cost about 256 with 4
  // KiB pages.
  EXPECT_LE(minorPageFaultsOfThisThread() - before, 4);
}

TEST(RingBuffer, ResetEmptiesInPlaceAndKeepsTheFlags) {
  Ring ring = makeRing(8);
  ringbuffer_set_consumer_active(ring.get(), 0, true);
  const auto samples = ramp(12, 1.0f);
  // Twelve samples into a ring of eight, with consumer 0 switched on, make the overrun count
  // non-zero, so the reset has something to clear.
  ringbuffer_write(ring.get(), samples.data(), 12);
  ringbuffer_reset(ring.get());
  EXPECT_EQ(ring->writePos.load(), 0u);
  EXPECT_EQ(ring->overrunCount[0].load(), 0u);
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 0), 0u);
  EXPECT_TRUE(ringbuffer_is_consumer_active(ring.get(), 0));
  for (std::uint64_t i = 0; i < ring->capacity; ++i) EXPECT_EQ(ring->buffer[i], 0.0f);
}

TEST(RingBuffer, BadArgumentsAreRefusedWithoutEffect) {
  Ring ring = makeRing(8);
  float sample = 1.0f;
  float out = 0.0f;
  EXPECT_EQ(ringbuffer_write(nullptr, &sample, 1), RingWriteResult::badArguments);
  EXPECT_EQ(ringbuffer_write(ring.get(), nullptr, 1), RingWriteResult::badArguments);
  EXPECT_EQ(ringbuffer_write(ring.get(), &sample, 0), RingWriteResult::badArguments);
  EXPECT_EQ(ring->writePos.load(), 0u);

  // One sample is available from here on, so the reads below are refused for their arguments and
  // not for lack of data.
  ringbuffer_write(ring.get(), &sample, 1);
  EXPECT_EQ(ringbuffer_read(nullptr, 0, &out, 1), RingReadResult::badArguments);
  EXPECT_EQ(ringbuffer_read(ring.get(), 2, &out, 1), RingReadResult::badArguments);
  EXPECT_EQ(ringbuffer_read(ring.get(), 0, nullptr, 1), RingReadResult::badArguments);
  EXPECT_EQ(ringbuffer_read(ring.get(), 0, &out, 0), RingReadResult::badArguments);
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 2), 0u);
  EXPECT_EQ(ringbuffer_read_available(nullptr, 0), 0u);
  EXPECT_FALSE(ringbuffer_is_consumer_active(ring.get(), 2));
  EXPECT_FALSE(ringbuffer_check_overrun(nullptr, 0));
  // These calls return nothing to compare. The test is that they come back, and that consumer 0
  // still has its one sample afterwards.
  ringbuffer_set_consumer_active(ring.get(), 2, true);
  ringbuffer_set_consumer_active(nullptr, 0, true);
  ringbuffer_resync_consumer(nullptr, 0);
  ringbuffer_reset(nullptr);
  ringbuffer_destroy(nullptr);
  EXPECT_EQ(ringbuffer_read_available(ring.get(), 0), 1u);
}

TEST(RingBufferOwner, ReportsTheRingAndItsCapacity) {
  auto owner = RingBuffer::make(96000);
  ASSERT_NE(owner, nullptr);
  // The owner reports the rounded capacity, not the 96000 asked for.
  EXPECT_EQ(owner->capacity, 131072u);
  EXPECT_EQ(owner->buffer->capacity, 131072u);
  EXPECT_EQ(RingBuffer::make(0), nullptr);
}

}  // namespace
}  // namespace zx4::render
