#pragma once
// The engine's handle on the render state: it owns the block and the bus mix
// buffer and offers the engine-side operations that are not plain render-core
// calls. Runs on the engine's serial context only; the audio thread never
// calls it, and nothing here waits for the audio thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render/render_bookkeeping.hpp"
#include "render/render_state.hpp"

namespace zx4::render {

// One active bus's meters as reported (dBFS; -infinity for silence).
struct BusMetering {
  std::uint16_t slot = 0;
  float peakLDB = 0.0f;
  float peakRDB = 0.0f;
  float rmsLDB = 0.0f;
  float rmsRDB = 0.0f;
  float masterGain = 0.0f;  // dB
  bool masterMute = false;
  bool clip = false;
};

// 20 * log10(x) for x > 0, -infinity otherwise.
float linearToDB(float linear);

class RenderStateWrapper {
 public:
  // Allocates and initialises the block; no bus mix buffer yet.
  RenderStateWrapper();
  // Frees the block, and the bus mix buffer if the engine has not.
  ~RenderStateWrapper();
  RenderStateWrapper(const RenderStateWrapper&) = delete;
  RenderStateWrapper& operator=(const RenderStateWrapper&) = delete;

  RenderState* state() const { return state_.get(); }
  RenderBookkeeping* bookkeeping() const { return bookkeeping_.get(); }
  float* busBuffersPointer() const { return busBuffersPointer_; }

  // 256 slots x 8192 floats, zeroed; true when allocated now or already.
  bool allocateBusBuffers();
  // Only while the output unit is stopped.
  void deallocateBusBuffers();

  void recalculateBusProcessingOrder();

  // Zeroes the channel counts, the offset and the six channel meter arrays.
  void resetAllMetering();

  float inputPeak(int channel) const;
  float inputRMS(int channel) const;
  float outputPeak(int channel) const;
  float outputRMS(int channel) const;

  std::vector<BusMetering> getAllActiveBusMetering() const;

  // Track id 1-256; every other argument optional. Threshold and gain are
  // linear; times in milliseconds become samples at the block's rate.
  void setTrackSettings(std::uint16_t trackId, std::optional<float> threshold,
                        std::optional<float> gain, std::optional<std::uint32_t> trackState,
                        std::optional<float> attackTimeMs, std::optional<float> releaseTimeMs);

  // Safe reuse (render_grace.hpp): mark the unit running before starting it
  // and stopped once its stop has returned; publish waiting bus edits and
  // free parked rings (every heartbeat beat, and after a bus sync once a
  // grace period has passed). Returns how many bus edits still wait.
  void setOutputUnitRunning(bool running);
  std::uint32_t publishPendingEdits();

 private:
  std::unique_ptr<RenderState> state_;
  // The engine's records about the block, beside it: made after it and gone
  // before it, freeing the rings parked in them.
  std::unique_ptr<RenderBookkeeping> bookkeeping_;
  float* busBuffersPointer_ = nullptr;
};

}  // namespace zx4::render
