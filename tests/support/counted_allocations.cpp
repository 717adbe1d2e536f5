/*
 * Replaces the global allocation functions with versions over malloc and aligned_alloc that add to
 * one shared counter while a flag is set. The start and stop functions only reset, switch and read
 * these two atomics, so allocations by all threads of the process count in between, while frees do
 * not.
 */
#include "support/counted_allocations.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size, std::size_t alignment) {
  // Counted before the attempt, so an allocation that fails counts too.
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which allocateOrThrow would take for exhausted memory.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 128.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* memory = allocate(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

namespace zx4::test {

void startCountingAllocations() {
  // Zeroed before the flag is raised, or an allocation made in between would be lost from the
  // count.
  allocations.store(0);
  counting.store(true);
}

long stopCountingAllocations() {
  counting.store(false);
  return allocations.load();
}

}  // namespace zx4::test

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
// Memory from malloc and from aligned_alloc alike goes back through free, so size and alignment
// can be ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// The allocator above frees with free(); AddressSanitizer would otherwise
// report memory its own operator new handed out before main.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
