#include "render/ringbuffer_spmc.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "render/ring_retirement.hpp"

namespace zx4::render {
namespace {

bool validConsumer(const RingBufferSPMC* ring, std::uint32_t consumer) {
  return ring != nullptr && consumer < kMaxRingConsumers;
}

// A consumer that was lapped copies samples the producer is overwriting and
// then throws the copy away (it re-checks the position afterwards). Under
// ThreadSanitizer the copies go sample by sample through relaxed atomics so
// that this deliberate overlap is not reported; release builds use memcpy.
void copySamples(float* destination, const float* source, std::uint64_t count) {
#if defined(__SANITIZE_THREAD__)
  for (std::uint64_t i = 0; i < count; ++i) {
    const float value = std::atomic_ref<const float>(source[i]).load(std::memory_order_relaxed);
    std::atomic_ref<float>(destination[i]).store(value, std::memory_order_relaxed);
  }
#else
  std::memcpy(destination, source, count * sizeof(float));
#endif
}

// Copies `count` samples into the ring at position `position`, in two runs
// when the run crosses the end of the storage. `count` is at most capacity.
void copyIntoRing(RingBufferSPMC* ring, std::uint64_t position, const float* samples,
                  std::uint64_t count) {
  const std::uint64_t start = position & ring->mask;
  const std::uint64_t first = std::min(count, ring->capacity - start);
  copySamples(ring->buffer + start, samples, first);
  copySamples(ring->buffer, samples + first, count - first);
}

void copyOutOfRing(const RingBufferSPMC* ring, std::uint64_t position, float* destination,
                   std::uint64_t count) {
  const std::uint64_t start = position & ring->mask;
  const std::uint64_t first = std::min(count, ring->capacity - start);
  copySamples(destination, ring->buffer + start, first);
  copySamples(destination + first, ring->buffer, count - first);
}

}  // namespace

RingBufferSPMC* ringbuffer_create(std::uint64_t capacity) {
  if (capacity == 0 || capacity > (std::uint64_t{1} << 62)) return nullptr;
  const std::uint64_t rounded = std::bit_ceil(capacity);
  if (rounded > SIZE_MAX / sizeof(float)) return nullptr;

  auto* ring = new (std::nothrow) RingBufferSPMC();
  if (ring == nullptr) return nullptr;
  ring->buffer = static_cast<float*>(std::calloc(rounded, sizeof(float)));
  if (ring->buffer == nullptr) {
    delete ring;
    return nullptr;
  }
  ring->capacity = rounded;
  ring->mask = rounded - 1;
  return ring;
}

void ringbuffer_destroy(RingBufferSPMC* ring) {
  if (ring == nullptr) return;
  if (deferRingRelease(ring)) return;
  ringbuffer_free(ring);
}

void ringbuffer_free(RingBufferSPMC* ring) {
  std::free(ring->buffer);
  delete ring;
}

void ringbuffer_reset(RingBufferSPMC* ring) {
  if (ring == nullptr) return;
  ring->writePos.store(0, std::memory_order_release);
  for (std::uint32_t c = 0; c < kMaxRingConsumers; ++c) {
    ring->readPos[c].value.store(0, std::memory_order_release);
    ring->overrunCount[c].store(0, std::memory_order_relaxed);
  }
  std::memset(ring->buffer, 0, ring->capacity * sizeof(float));
}

int ringbuffer_write(RingBufferSPMC* ring, const float* samples, std::uint32_t count) {
  if (ring == nullptr || samples == nullptr || count == 0) return kRingWriteBadArguments;

  // Only this thread stores writePos, so its own value needs no ordering.
  const std::uint64_t position = ring->writePos.load(std::memory_order_relaxed);
  const std::uint64_t end = position + count;

  bool overrun = false;
  for (std::uint32_t c = 0; c < kMaxRingConsumers; ++c) {
    if (!ring->consumerActive[c].load(std::memory_order_relaxed)) continue;
    const std::uint64_t read = ring->readPos[c].value.load(std::memory_order_acquire);
    if (end - read > ring->capacity) {
      ring->overrunCount[c].fetch_add(1, std::memory_order_relaxed);
      overrun = true;
    }
  }

  // Of a write longer than the ring only the newest `capacity` samples can
  // survive; the position still advances by the whole count.
  const std::uint64_t kept = std::min<std::uint64_t>(count, ring->capacity);
  const std::uint64_t skipped = count - kept;
  copyIntoRing(ring, position + skipped, samples + skipped, kept);

  ring->writePos.store(end, std::memory_order_release);
  return overrun ? kRingWriteOverrun : kRingWriteOk;
}

int ringbuffer_read(RingBufferSPMC* ring, std::uint32_t consumer, float* destination,
                    std::uint32_t count) {
  if (!validConsumer(ring, consumer) || destination == nullptr || count == 0) {
    return kRingReadBadArguments;
  }
  std::atomic<std::uint64_t>& readPos = ring->readPos[consumer].value;
  // Only this consumer stores its readPos.
  const std::uint64_t read = readPos.load(std::memory_order_relaxed);
  const std::uint64_t written = ring->writePos.load(std::memory_order_acquire);
  if (written - read < count) return kRingReadNotEnoughData;
  if (written - read > ring->capacity) return kRingReadOverrun;

  copyOutOfRing(ring, read, destination, count);

  // The producer may have lapped us during the copy; then the copy is torn.
  const std::uint64_t after = ring->writePos.load(std::memory_order_acquire);
  if (after - read > ring->capacity) return kRingReadOverrun;

  readPos.store(read + count, std::memory_order_release);
  return kRingReadOk;
}

std::uint64_t ringbuffer_read_available(const RingBufferSPMC* ring, std::uint32_t consumer) {
  if (!validConsumer(ring, consumer)) return 0;
  const std::uint64_t written = ring->writePos.load(std::memory_order_acquire);
  return written - ring->readPos[consumer].value.load(std::memory_order_acquire);
}

void ringbuffer_set_consumer_active(RingBufferSPMC* ring, std::uint32_t consumer, bool active) {
  if (!validConsumer(ring, consumer)) return;
  if (active) {
    // Start from an empty view: only samples written from now on are read.
    const std::uint64_t written = ring->writePos.load(std::memory_order_acquire);
    ring->readPos[consumer].value.store(written, std::memory_order_release);
  }
  ring->consumerActive[consumer].store(active, std::memory_order_release);
}

bool ringbuffer_is_consumer_active(const RingBufferSPMC* ring, std::uint32_t consumer) {
  if (!validConsumer(ring, consumer)) return false;
  return ring->consumerActive[consumer].load(std::memory_order_acquire);
}

bool ringbuffer_check_overrun(const RingBufferSPMC* ring, std::uint32_t consumer) {
  return ringbuffer_read_available(ring, consumer) > (ring ? ring->capacity : 0);
}

void ringbuffer_resync_consumer(RingBufferSPMC* ring, std::uint32_t consumer) {
  if (!validConsumer(ring, consumer)) return;
  const std::uint64_t written = ring->writePos.load(std::memory_order_acquire);
  ring->readPos[consumer].value.store(written, std::memory_order_release);
}

}  // namespace zx4::render
