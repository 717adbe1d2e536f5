#include "render/render_state.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "render/bus_slots.hpp"
#include "render/relaxed_order.hpp"
#include "render/render_state_pages.hpp"
#include "render/track_slots.hpp"

namespace zx4::render {
namespace {

void zeroCounters(RenderState* state) {
  state->lastCallbackDurationNs.store(0, relaxed);
  state->maxCallbackDurationNs.store(0, relaxed);
  state->cpuUsagePercent.store(0.0f, relaxed);
  state->budgetOverrunCount.store(0, relaxed);
  state->lastInNumberFrames.store(0, relaxed);
  state->callbackCount.store(0, relaxed);
  state->lastCallbackTimestamp.store(0, relaxed);
  state->maxCallbackJitterNs.store(0, relaxed);
  state->lastSampleTime.store(0.0, relaxed);
  state->sampleTimeGapCount.store(0, relaxed);
  state->xrunCount.store(0, relaxed);
  state->audioUnitRenderErrorCount.store(0, relaxed);
  state->lastAudioUnitRenderError.store(0, relaxed);
  state->memoryUsedBytes.store(0, relaxed);
  state->memoryPeakBytes.store(0, relaxed);
}

// The sample buffers are left as they are: a new block's are zeroed pages,
// and writing them would bring all of them into memory.
void clearInputList(RenderState* state) {
  std::fill(std::begin(state->inputChannelBuffers), std::end(state->inputChannelBuffers),
            platform::ChannelBuffer{});
  state->inputBufferList = {0, state->inputChannelBuffers};
}

void zeroMeters(std::atomic<float> (&meters)[kMaxChannels]) {
  for (auto& meter : meters) meter.store(0.0f, relaxed);
}

}  // namespace

static_assert(alignof(RenderState) > __STDCPP_DEFAULT_NEW_ALIGNMENT__,
              "new RenderState must reach the aligned operator new below");

RenderState::RenderState() = default;

// Fresh anonymous pages are zeroed by the kernel and cost nothing until
// first touched; they are page-aligned, which covers any member alignment.
// Huge pages are declined: where the system gives them unasked, the first
// touch anywhere in two megabytes would bring in all of them. The pages the
// construction writes are brought in at once (render_state_pages.hpp).
void* RenderState::operator new(std::size_t size, std::align_val_t /*alignment*/) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  madvise(block, size, MADV_NOHUGEPAGE);
  populateWrittenPages(block, size);
  return block;
}

void RenderState::operator delete(void* block, std::size_t size, std::align_val_t /*alignment*/) {
  if (block != nullptr) munmap(block, size);
}

void RenderState_resetMetering(RenderState* state) {
  state->inputChannelCount.store(0, relaxed);
  state->outputChannelCount.store(0, relaxed);
  state->inputChannelOffset.store(0, relaxed);
  zeroMeters(state->inputPeak);
  zeroMeters(state->inputRMS);
  zeroMeters(state->inputRMSSquared);
  zeroMeters(state->outputPeak);
  zeroMeters(state->outputRMS);
  zeroMeters(state->outputRMSSquared);
}

void RenderState_init(RenderState* state) {
  RenderState_resetMetering(state);
  state->monitoringEnabled.store(true, relaxed);
  state->recordingEnabled.store(false, relaxed);
  state->sampleRate.store(48000.0f, relaxed);
  state->samplesProcessed.store(0, relaxed);
  state->audioUnit.store(nullptr, std::memory_order_release);
  state->ppmIntegrationTimeSec.store(0.005f, relaxed);
  state->ppmReleaseTimeSec.store(1.7f, relaxed);
  state->peakHoldTimeSec.store(2.0f, relaxed);
  state->peakHoldDecayDbSec.store(15.0f, relaxed);
  state->clipHoldTimeSec.store(1.0f, relaxed);
  state->panLawMode.store(0, relaxed);
  zeroCounters(state);
  clearInputList(state);
  state->outputUnitRunning.store(false, std::memory_order_release);
  Track_clearAll(state);
  for (std::uint32_t slot = 0; slot < kMaxBuses; ++slot) Bus_init(state, slot);
  state->activeBusCount.store(0, relaxed);
  for (auto& entry : state->busProcessingOrder) entry.store(0, relaxed);
  state->busProcessingCount.store(0, relaxed);
  state->busBuffers.store(nullptr, relaxed);
  state->busBufferSize.store(0, relaxed);
  state->busBuffersAllocated.store(false, std::memory_order_release);
}

void RenderState_atomicIncrementXrun(RenderState* state) {
  if (state == nullptr) return;
  state->xrunCount.fetch_add(1, relaxed);
}

}  // namespace zx4::render
