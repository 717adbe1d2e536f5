// Why the ring is safe without locks.
//
// The audio thread is the only producer and must never wait, so a slow
// consumer is never protected from being overwritten: it is told afterwards.
// A consumer therefore copies first and checks afterwards whether any write
// can have touched what it copied, in the manner of a sequence lock:
//
//   producer: writeEnd = end (relaxed); release fence; copy in;
//             writePos = end (release)
//   consumer: writePos (acquire); copy out; acquire fence; writeEnd (relaxed)
//
// If the consumer's copy saw even one sample stored by a write, the fences
// pair up and the consumer's later load of writeEnd sees that write's end (or
// a later one), which tells it the write reached into its range. Publishing
// only writePos after the copy is not enough: a write still in progress has
// already overwritten samples but has not yet moved writePos. The samples in
// the ring are read and written through relaxed atomics, since producer and
// a lapped consumer do touch the same samples at once; the consumer then
// throws its copy away. The producer loads each consumer's active flag with
// acquire so that the read position stored before the flag is seen with it.

#include "render/ringbuffer_spmc.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "render/ring_retirement.hpp"
#include "render/sample_prefetch.hpp"

namespace zx4::render {
namespace {

bool validConsumer(const RingBufferSPMC* ring, std::uint32_t consumer) {
  return ring != nullptr && consumer < kMaxRingConsumers;
}

// Producer side: the ring's samples may be read by a lapped consumer at the
// same moment, so each store is a relaxed atomic.
void storeSamples(float* ringSamples, const float* source, std::uint64_t count) {
#pragma GCC unroll 8
  for (std::uint64_t i = 0; i < count; ++i) {
    std::atomic_ref<float>(ringSamples[i]).store(source[i], std::memory_order_relaxed);
  }
}

// Consumer side: the producer may be overwriting these samples right now.
// (An atomic_ref needs a mutable object even to load.)
void loadSamples(float* destination, float* ringSamples, std::uint64_t count) {
#pragma GCC unroll 8
  for (std::uint64_t i = 0; i < count; ++i) {
    destination[i] = std::atomic_ref<float>(ringSamples[i]).load(std::memory_order_relaxed);
  }
}

// Copies `count` samples into the ring at position `position`, in two runs
// when the run crosses the end of the storage. `count` is at most capacity.
void copyIntoRing(RingBufferSPMC* ring, std::uint64_t position, const float* samples,
                  std::uint64_t count) {
  const std::uint64_t start = position & ring->mask;
  const std::uint64_t first = std::min(count, ring->capacity - start);
  storeSamples(ring->buffer + start, samples, first);
  storeSamples(ring->buffer, samples + first, count - first);
}

void copyOutOfRing(const RingBufferSPMC* ring, std::uint64_t position, float* destination,
                   std::uint64_t count) {
  const std::uint64_t start = position & ring->mask;
  const std::uint64_t first = std::min(count, ring->capacity - start);
  loadSamples(destination, ring->buffer + start, first);
  loadSamples(destination + first, ring->buffer, count - first);
}

// The oldest position no write, finished or in progress, can have touched.
// Called after loading writePos with acquire, so writeEnd is at least that.
std::uint64_t oldestIntactPosition(const RingBufferSPMC* ring) {
  const std::uint64_t end = ring->writeEnd.load(std::memory_order_relaxed);
  return end > ring->capacity ? end - ring->capacity : 0;
}

// Sets the read position before the flag, so a producer that acquires the
// flag also sees the position it goes with.
void activateAt(RingBufferSPMC* ring, std::uint32_t consumer, std::uint64_t position) {
  ring->readPos[consumer].value.store(position, std::memory_order_release);
  ring->consumerActive[consumer].store(true, std::memory_order_release);
}

// Maps the whole pages inside the block in one call, without a fault per
// page: creating the rings of hundreds of armed tracks takes about half the
// time. Best effort: a kernel without it leaves the pages to the touch.
void populatePages(float* samples, std::uint64_t count, std::uint64_t pageSize) {
  const auto start = reinterpret_cast<std::uintptr_t>(samples);
  const std::uintptr_t first = (start + pageSize - 1) & ~(pageSize - 1);
  const std::uintptr_t end = (start + count * sizeof(float)) & ~(pageSize - 1);
  if (end <= first) return;
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// The mapping is made lazily, so each page would first be mapped by a
// page fault on the audio thread during the ring's first lap. They are all
// mapped here, at creation; one write per page then maps any the kernel
// left out (and the partial pages at both ends). The writes are volatile so
// that they are not dropped as stores of zero into memory known to be zero.
void touchEveryPage(float* samples, std::uint64_t count) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  const std::uint64_t pageFloats = pageSize > 0 ? static_cast<std::uint64_t>(pageSize) / sizeof(float) : 1024;
  if (pageSize > 0) populatePages(samples, count, static_cast<std::uint64_t>(pageSize));
  volatile float* const touch = samples;
  for (std::uint64_t i = 0; i < count; i += pageFloats) touch[i] = 0.0f;
  touch[count - 1] = 0.0f;  // the last page, when the block starts mid-page
}

}  // namespace

RingBufferSPMC* ringbuffer_create(std::uint64_t capacity) {
  if (capacity == 0 || capacity > (std::uint64_t{1} << 62)) return nullptr;
  const std::uint64_t rounded = std::bit_ceil(capacity);
  if (rounded > SIZE_MAX / sizeof(float)) return nullptr;

  auto* ring = new (std::nothrow) RingBufferSPMC();
  if (ring == nullptr) return nullptr;
  // Mapped on its own rather than taken from the heap: once the ring is
  // freed its pages go back to the system at once, where the heap would
  // keep hundreds of freed rings' megabytes for reuse. Fresh pages are zero.
  void* mapped = ::mmap(nullptr, rounded * sizeof(float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    delete ring;
    return nullptr;
  }
  ring->buffer = static_cast<float*>(mapped);
  touchEveryPage(ring->buffer, rounded);
  ring->capacity = rounded;
  ring->mask = rounded - 1;
  return ring;
}

void ringbuffer_destroy(RingBufferSPMC* ring) {
  if (ring == nullptr) return;
  if (deferRingRelease(ring) == RingRelease::parked) return;
  ringbuffer_free(ring);
}

void ringbuffer_free(RingBufferSPMC* ring) {
  ::munmap(ring->buffer, ring->capacity * sizeof(float));
  delete ring;
}

void ringbuffer_reset(RingBufferSPMC* ring) {
  if (ring == nullptr) return;
  ring->writeEnd.store(0, std::memory_order_relaxed);
  ring->writePos.store(0, std::memory_order_release);
  for (std::uint32_t c = 0; c < kMaxRingConsumers; ++c) {
    ring->readPos[c].value.store(0, std::memory_order_release);
    ring->overrunCount[c].store(0, std::memory_order_relaxed);
  }
  std::memset(ring->buffer, 0, ring->capacity * sizeof(float));
}

RingWriteResult ringbuffer_write(RingBufferSPMC* ring, const float* samples, std::uint32_t count) {
  if (ring == nullptr || samples == nullptr || count == 0) return RingWriteResult::badArguments;

  // Only this thread stores writePos, so its own value needs no ordering.
  const std::uint64_t position = ring->writePos.load(std::memory_order_relaxed);
  const std::uint64_t end = position + count;

  bool overrun = false;
  for (std::uint32_t c = 0; c < kMaxRingConsumers; ++c) {
    if (!ring->consumerActive[c].load(std::memory_order_acquire)) continue;
    const std::uint64_t read = ring->readPos[c].value.load(std::memory_order_acquire);
    if (end - read > ring->capacity) {
      ring->overrunCount[c].fetch_add(1, std::memory_order_relaxed);
      overrun = true;
    }
  }

  // Announce where this write ends before any sample is overwritten; the
  // fence keeps every store of the copy after the announcement.
  ring->writeEnd.store(end, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);

  // Of a write longer than the ring only the newest `capacity` samples can
  // survive; the position still advances by the whole count.
  const std::uint64_t kept = std::min<std::uint64_t>(count, ring->capacity);
  const std::uint64_t skipped = count - kept;
  copyIntoRing(ring, position + skipped, samples + skipped, kept);

  ring->writePos.store(end, std::memory_order_release);
  return overrun ? RingWriteResult::overrun : RingWriteResult::ok;
}

void ringbuffer_prefetch_write(const RingBufferSPMC* ring, std::uint32_t count) {
  if (ring == nullptr) return;
  // Only this thread stores writePos.
  const std::uint64_t position = ring->writePos.load(std::memory_order_relaxed);
  const std::uint64_t span = std::min<std::uint64_t>(count, ring->capacity);
  for (std::uint64_t i = 0; i < span; i += kFloatsPerLine) {
    __builtin_prefetch(ring->buffer + ((position + i) & ring->mask), 1, 3);
  }
}

RingReadResult ringbuffer_read(RingBufferSPMC* ring, std::uint32_t consumer, float* destination,
                               std::uint32_t count) {
  if (!validConsumer(ring, consumer) || destination == nullptr || count == 0) {
    return RingReadResult::badArguments;
  }
  std::atomic<std::uint64_t>& readPos = ring->readPos[consumer].value;
  // Only this consumer stores its readPos.
  const std::uint64_t read = readPos.load(std::memory_order_relaxed);
  const std::uint64_t written = ring->writePos.load(std::memory_order_acquire);
  if (written - read < count) return RingReadResult::notEnoughData;
  if (written - read > ring->capacity) return RingReadResult::overrun;

  copyOutOfRing(ring, read, destination, count);

  // A write that began during the copy (or before it, still running) may
  // have overwritten part of it: it reaches back into [read, read + count)
  // exactly when its end lies more than a capacity past `read`.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint64_t writing = ring->writeEnd.load(std::memory_order_relaxed);
  if (writing - read > ring->capacity) return RingReadResult::overrun;

  readPos.store(read + count, std::memory_order_release);
  return RingReadResult::ok;
}

std::uint64_t ringbuffer_read_available(const RingBufferSPMC* ring, std::uint32_t consumer) {
  if (!validConsumer(ring, consumer)) return 0;
  const std::uint64_t written = ring->writePos.load(std::memory_order_acquire);
  return written - ring->readPos[consumer].value.load(std::memory_order_acquire);
}

void ringbuffer_set_consumer_active(RingBufferSPMC* ring, std::uint32_t consumer, bool active) {
  if (!validConsumer(ring, consumer)) return;
  if (!active) {
    ring->consumerActive[consumer].store(false, std::memory_order_release);
    return;
  }
  // Start from an empty view: only samples written from now on are read.
  activateAt(ring, consumer, ring->writePos.load(std::memory_order_acquire));
}

std::uint64_t ringbuffer_set_consumer_active_at(RingBufferSPMC* ring, std::uint32_t consumer,
                                                std::uint64_t position) {
  if (!validConsumer(ring, consumer)) return 0;
  // writePos first: its acquire makes the writeEnd loaded next at least as new.
  const std::uint64_t written = ring->writePos.load(std::memory_order_acquire);
  const std::uint64_t oldest = oldestIntactPosition(ring);
  // A write longer than the ring leaves nothing intact: oldest > written.
  const std::uint64_t start = std::min(std::max(position, oldest), written);
  activateAt(ring, consumer, start);
  return start;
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
