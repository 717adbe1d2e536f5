#pragma once
// Single-producer ring of float samples with up to two consumers.
//
// The producer is the audio thread: it never waits and never fails because a
// consumer is slow. Positions only grow (64 bits never wrap in practice), so a
// consumer's backlog is writePos - readPos; more than a ring's length means it
// was lapped, which it learns on its next read and repairs by resyncing.
// A read succeeds only for samples that no write, finished or still in
// progress, can have touched (ringbuffer_spmc.cpp says how).

#include <atomic>
#include <cstdint>
#include <memory>

#include "render/render_limits.hpp"

namespace zx4::render {

struct RenderBookkeeping;
struct RingRetirementLock;

struct alignas(kCacheLineSize) RingPosition {
  std::atomic<std::uint64_t> value{0};
};

struct RingBufferSPMC {
  float* buffer = nullptr;  // `capacity` samples
  std::uint64_t capacity = 0;  // a power of two
  std::uint64_t mask = 0;

  // Producer's line: its position and the overruns it counts.
  alignas(kCacheLineSize) std::atomic<std::uint64_t> writePos{0};
  // Where the write in progress ends (writePos when none is): stored before
  // the write overwrites anything, so readers can tell what it may touch.
  std::atomic<std::uint64_t> writeEnd{0};
  std::atomic<std::uint32_t> overrunCount[kMaxRingConsumers] = {};
  std::atomic<bool> consumerActive[kMaxRingConsumers] = {};

  // One line per consumer.
  RingPosition readPos[kMaxRingConsumers];

  // Engine-side bookkeeping of where the ring is published, guarded by the
  // retirement lock of that block, which the ring holds from its first
  // publication on (ring_retirement.hpp); the audio thread never reads these.
  std::shared_ptr<RingRetirementLock> retirementLock;
  RenderBookkeeping* publishedIn = nullptr;  // the records of that block
  std::uint32_t publishCount = 0;  // render-state fields that point at the ring
  std::uint64_t releasableAt = 0;  // callback count from which it may be freed
};

// What a write did. `overrun`: the write went ahead and lapped an active
// consumer, which finds out on its next read.
enum class RingWriteResult : std::uint8_t { ok, overrun, badArguments };

// What a read did. `overrun`: the consumer was lapped, nothing was copied and
// it must resync; `notEnoughData`: fewer samples wait than were asked for.
enum class RingReadResult : std::uint8_t { ok, overrun, notEnoughData, badArguments };

// Null for 0 or when memory is short; the capacity is rounded up to a power
// of two, samples zero-filled, both consumers off.
RingBufferSPMC* ringbuffer_create(std::uint64_t capacity);

// Frees the ring, or hands it to the render state it was published in when
// the audio thread may still be writing it (freed once that has passed).
void ringbuffer_destroy(RingBufferSPMC* ring);

// Empties the ring in place; only for a ring that neither side is using.
void ringbuffer_reset(RingBufferSPMC* ring);

// Producer only. A write longer than the ring keeps its newest `capacity`
// samples, exactly as if it had been written in smaller writes.
RingWriteResult ringbuffer_write(RingBufferSPMC* ring, const float* samples, std::uint32_t count);
// Asks for the lines the next write of `count` samples stores to, so that
// their misses overlap with other work (sample_prefetch.hpp). Producer only.
void ringbuffer_prefetch_write(const RingBufferSPMC* ring, std::uint32_t count);

RingReadResult ringbuffer_read(RingBufferSPMC* ring, std::uint32_t consumer, float* destination,
                               std::uint32_t count);
std::uint64_t ringbuffer_read_available(const RingBufferSPMC* ring, std::uint32_t consumer);
void ringbuffer_set_consumer_active(RingBufferSPMC* ring, std::uint32_t consumer, bool active);

// Switches the consumer on with its next read at `position`, clamped into the
// samples the ring still holds intact: not before the oldest sample that no
// write in progress can touch, not after the write position. Returns the
// position used, 0 for a null ring or a consumer above 1. A take that starts
// at the sample where its gate opened reads from there.
std::uint64_t ringbuffer_set_consumer_active_at(RingBufferSPMC* ring, std::uint32_t consumer,
                                                std::uint64_t position);
bool ringbuffer_is_consumer_active(const RingBufferSPMC* ring, std::uint32_t consumer);
bool ringbuffer_check_overrun(const RingBufferSPMC* ring, std::uint32_t consumer);
void ringbuffer_resync_consumer(RingBufferSPMC* ring, std::uint32_t consumer);

}  // namespace zx4::render
