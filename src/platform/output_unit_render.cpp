// The output unit's render cycle and its input rendering: the audio thread's
// side of the unit. Nothing here allocates, locks or logs.

#include <algorithm>
#include <cstring>

#include "platform/output_unit.hpp"

namespace zx4::platform {
namespace {

// The unit whose callback runs on this thread, so a stop issued from inside
// the callback does not wait for itself.
thread_local const OutputUnit* renderingOnThisThread = nullptr;

constexpr double kFallbackRate = 48000.0;

}  // namespace

// The time one buffer lasts: 512 frames at 48000 Hz give about 10,666,667 ns. The fallback rate
// avoids dividing by zero when the device reports no rate.
double OutputUnit::periodNs() const {
  const double rate = route_.device->nominalRate().load(std::memory_order_relaxed);
  return static_cast<double>(framesThisBuffer()) * 1e9 / (rate > 0.0 ? rate : kFallbackRate);
}

// The device's buffer size can change while the unit runs, but the buffers cannot grow, so it is
// clamped to them: with a capacity of 4096, a size of 8192 renders 4096 frames and a size of 0
// renders 1.
std::uint32_t OutputUnit::framesThisBuffer() const {
  const std::uint32_t frames = route_.device->bufferFrameSize().load(std::memory_order_relaxed);
  return std::clamp<std::uint32_t>(frames, 1, capacityFrames_);
}

bool OutputUnit::callbackRunningOnThisThread() const { return renderingOnThisThread == this; }

bool OutputUnit::renderNextBuffer() {
  if (!manualClock_ || !isRunning()) return false;
  return renderCycle();
}

bool OutputUnit::renderCycle() {
  // Raised before `running_` is checked; in the other order, halt() could see no callback and
  // return just as one begins.
  inCallback_.store(true, std::memory_order_seq_cst);
  if (!running_.load(std::memory_order_seq_cst)) {
    // The early exit must lower the flag too, or a waiting halt() would not wake.
    finishCycle();
    return false;
  }
  // A dead device's I/O has stopped: no callback, time stands still.
  const bool alive = route_.device->alive().load(std::memory_order_relaxed);
  if (alive) renderOneBuffer();
  finishCycle();
  return alive;
}

void OutputUnit::finishCycle() {
  inCallback_.store(false, std::memory_order_seq_cst);
  inCallback_.notify_all();
}

// `outputs` must hold at least as many pointers as outputBuffers_ has entries, each with room for
// `frames` samples. Clearing first means a missing callback, or one that writes nothing, gives
// silence.
void OutputUnit::renderInto(float* const* outputs, std::uint32_t frames, std::uint64_t sampleTime) {
  for (std::size_t channel = 0; channel < outputBuffers_.size(); ++channel) {
    outputBuffers_[channel] = ChannelBuffer{1, frames * 4, outputs[channel]};
    std::memset(outputs[channel], 0, frames * sizeof(float));
  }
  TimeStamp timeStamp;
  timeStamp.sampleTime = static_cast<double>(sampleTime);
  timeStamp.hostTime = hostClockTicks();
  timeStamp.flags = TimeStamp::kSampleTimeValid | TimeStamp::kHostTimeValid;
  // Kept for renderInputBuffers: the start places the generated input in time, and the non-zero
  // frame count marks that a callback is in progress.
  cycleStart_ = sampleTime;
  cycleFrames_ = frames;
  if (callback_.procedure != nullptr) {
    RenderFlags flags = 0;
    // The previous value is restored rather than nulled, so a callback that steps another unit on
    // this thread is still recognised as running afterwards.
    const OutputUnit* outer = renderingOnThisThread;
    renderingOnThisThread = this;
    callback_.procedure(callback_.context, &flags, &timeStamp, kOutputElement, frames, &outputList_);
    renderingOnThisThread = outer;
  }
  cycleFrames_ = 0;
}

void OutputUnit::renderOneBuffer() {
  const std::uint32_t frames = framesThisBuffer();
  renderInto(outputChannels_.data(), frames, sampleTime_);
  for (std::size_t channel = 0; channel < route_.outputs.size(); ++channel) {
    OutputHistory* history = route_.outputs[channel].history;
    if (history == nullptr) continue;
    // The device may have more channels than the unit renders: with 4 device outputs and 2 unit
    // channels, the last two get silence, which keeps their histories the same length.
    if (outputEnabled_ && channel < outputStorage_.size()) {
      history->append(outputStorage_[channel].get(), frames);
    } else {
      history->appendSilence(frames);
    }
  }
  // Advanced after the callback, so the first buffer starts at 0 and, with 512 frames, the second
  // at 512.
  sampleTime_ += frames;
}

Status OutputUnit::renderInputEntry(InputRenderer* self, RenderFlags*, const TimeStamp*,
                                    std::uint32_t bus, std::uint32_t frameCount, BufferList* list) {
  return static_cast<Input*>(self)->owner->renderInputBuffers(bus, frameCount, list);
}

Status OutputUnit::renderInputBuffers(std::uint32_t bus, std::uint32_t frameCount,
                                      BufferList* list) {
  if (bus != kInputElement) return UnitStatus::invalidElement;
  if (!inputEnabled_) return UnitStatus::noConnection;
  if (list == nullptr || (list->count > 0 && list->buffers == nullptr)) return UnitStatus::paramError;
  if (cycleFrames_ == 0) return UnitStatus::invalidParameter;  // outside a callback
  if (frameCount > cycleFrames_) return UnitStatus::tooManyFramesToProcess;
  if (const auto failure = hardware_->renderFaults().takeRenderError()) return *failure;
  // The whole list is checked before anything is written, so a bad entry leaves the other buffers
  // untouched.
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const ChannelBuffer& buffer = list->buffers[i];
    if (buffer.data == nullptr || buffer.byteSize < frameCount * 4) return UnitStatus::paramError;
  }
  if (serverInputs_ != nullptr) {
    // The server's port buffers themselves, valid until the cycle ends: a
    // copy of every port each cycle would be the callback's largest cost.
    for (std::uint32_t i = 0; i < list->count; ++i) {
      if (i < serverInputCount_) {
        list->buffers[i].data = serverInputs_[i];
      } else {
        std::memset(list->buffers[i].data, 0, frameCount * sizeof(float));
      }
    }
    return kStatusOk;
  }
  const double rate = route_.device->nominalRate().load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < list->count; ++i) {
    float* out = list->buffers[i].data;
    // Channels beyond the device's inputs, or currently unconnected, are filled with zeros rather
    // than failing the call.
    const bool captured = i < route_.inputs.size() &&
                          route_.inputs[i].connected->load(std::memory_order_relaxed);
    if (captured) {
      route_.inputs[i].generator->generate(out, frameCount, cycleStart_, rate);
    } else {
      std::memset(out, 0, frameCount * sizeof(float));
    }
  }
  return kStatusOk;
}

}  // namespace zx4::platform
