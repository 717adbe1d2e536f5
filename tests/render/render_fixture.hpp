#pragma once
// A render-state block with a bus mix buffer, output buffers and a fake
// input unit, for driving the render core without an output unit.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio_io.hpp"
#include "render/render_bookkeeping.hpp"
#include "render/render_callback.hpp"
#include "render/render_state.hpp"

namespace zx4::render::testing {

// Renders each list buffer b, frame f as value(b, f) and answers `status`.
struct FakeInputRenderer : platform::InputRenderer {
  platform::Status status = platform::kStatusOk;
  std::function<float(std::uint32_t buffer, std::uint32_t frame)> value =
      [](std::uint32_t, std::uint32_t) { return 0.0f; };
  int calls = 0;

  FakeInputRenderer() {
    render = [](platform::InputRenderer* self, platform::RenderFlags*, const platform::TimeStamp*,
                std::uint32_t, std::uint32_t frames, platform::BufferList* list) {
      auto* fake = static_cast<FakeInputRenderer*>(self);
      ++fake->calls;
      for (std::uint32_t b = 0; b < list->count; ++b) {
        for (std::uint32_t f = 0; f < frames; ++f) list->buffers[b].data[f] = fake->value(b, f);
      }
      return fake->status;
    };
  }
};

struct OutputBuffers {
  std::vector<std::vector<float>> channels;
  std::vector<platform::ChannelBuffer> buffers;
  platform::BufferList list;

  OutputBuffers(std::uint32_t count, std::uint32_t frames, float fill = 0.0f)
      : channels(count, std::vector<float>(frames, fill)), buffers(count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      buffers[i] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), channels[i].data()};
    }
    list = {count, buffers.data()};
  }
};

class RenderFixture {
 public:
  RenderFixture()
      : state_(std::make_unique<RenderState>()), bookkeeping_(std::make_unique<RenderBookkeeping>(state_.get())) {
    RenderState_init(state_.get());
  }

  RenderState* state() { return state_.get(); }
  RenderBookkeeping* bookkeeping() { return bookkeeping_.get(); }
  RenderState* operator->() { return state_.get(); }

  void allocateBusBuffers() {
    busMemory_.assign(std::size_t{kMaxBuses} * kBusBufferFloats, 0.0f);
    state_->busBuffers.store(busMemory_.data());
    state_->busBufferSize.store(kBusBufferFloats);
    state_->busBuffersAllocated.store(true);
  }

  const float* busMix(std::uint32_t slot) const {
    return busMemory_.data() + std::size_t{slot} * kBusBufferFloats;
  }

  // One callback of `frames` frames into `outputs`.
  void render(OutputBuffers& outputs, std::uint32_t frames,
              const platform::TimeStamp* timeStamp = nullptr) {
    audioRenderCallback(state_.get(), nullptr, timeStamp, 0, frames, &outputs.list);
  }

  // `count` callbacks of `frames` frames into two scratch outputs.
  void renderCallbacks(int count, std::uint32_t frames = 64) {
    OutputBuffers outputs(2, frames);
    for (int i = 0; i < count; ++i) render(outputs, frames);
  }

 private:
  std::unique_ptr<RenderState> state_;
  std::unique_ptr<RenderBookkeeping> bookkeeping_;  // gone before the block
  std::vector<float> busMemory_;
};

inline void fill(float* samples, std::uint32_t count, float value) {
  std::fill_n(samples, count, value);
}

}  // namespace zx4::render::testing
