/*
 * Owns the render-state block, the engine's bookkeeping beside it and a separately mapped bus mix
 * buffer, and gives the engine side its calls on all three. Settings go straight into the block's
 * atomics, while bus queries and edits go through the bookkeeping. The constructor initialises the
 * block before anything else uses it. The mix buffer has its own lifetime: it is mapped on request
 * and unmapped at the latest by the destructor.
 */
#include "render/render_state_wrapper.hpp"

#include <sys/mman.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/logging/log.hpp"
#include "render/bus_slots.hpp"
#include "render/relaxed_order.hpp"
#include "render/render_grace.hpp"
#include "render/track_slot.hpp"

namespace zx4::render {
namespace {

// 256 slots of 8192 floats at 4 bytes each: 8,388,608 bytes. Mapping and unmapping both use this
// length.
constexpr std::size_t kBusBufferBytes = std::size_t{kMaxBuses} * kBusBufferFloats * sizeof(float);

float meterOf(const std::atomic<float> (&meters)[kMaxChannels], int channel) {
  // The limit is cast to int so that the comparison stays signed. A channel outside 0-511 reads as
  // silence.
  if (channel < 0 || channel >= static_cast<int>(kMaxChannels)) return 0.0f;
  return meters[channel].load(relaxed);
}

// Milliseconds to samples at `sampleRate`, truncated and saturated into 32
// bits; none for a time that is not a number.
std::optional<std::uint32_t> timeInSamples(float milliseconds, float sampleRate) {
  // Worked in double, since a float cannot hold 4294967295 exactly. 20 ms at 48000 Hz gives 960
  // samples.
  const double samples = static_cast<double>(milliseconds) / 1000.0 * static_cast<double>(sampleRate);
  // Tested first because NaN fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(samples)) return std::nullopt;
  if (samples <= 0.0) return 0;
  if (samples >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(samples);
}

// States above manualRecording are ignored. The sample count restarts only on a real change into
// manualRecording or idle, so sending the current state again keeps the count of a running take.
void setTrackState(TrackSlotState& track, std::uint32_t newState) {
  if (newState > TrackRecordingState::manualRecording) return;
  const std::uint32_t oldState = track.trackState.exchange(newState, relaxed);
  const bool entersManual = newState == TrackRecordingState::manualRecording && oldState != newState;
  const bool entersIdle = newState == TrackRecordingState::idle && oldState != newState;
  if (entersManual || entersIdle) track.recordedSamples.store(0, relaxed);
}

// `gate` is "attack" or "release": it names the message and the metadata.
void setGateTime(std::atomic<std::uint32_t>& field, std::uint16_t trackId, float milliseconds,
                 float sampleRate, const std::string& gate) {
  // Built up front because both the warning and the success message use it.
  const std::string message = "Track " + std::to_string(trackId) + " " + gate + "Time";
  const std::optional<std::uint32_t> samples = timeInSamples(milliseconds, sampleRate);
  // The field keeps its previous value when the time is rejected.
  if (!samples) {
    Log::audio().warning(message + " ignored: not a number", {{gate + "Ms", milliseconds}});
    return;
  }
  field.store(*samples, relaxed);
  Log::audio().info(message + " set", {{gate + "Ms", milliseconds},
                                       {gate + "Samples", *samples},
                                       {"sampleRate", sampleRate}});
}

}  // namespace

// 1.0 gives 0 dB and 0.5 about -6.02 dB. Zero, negative values and NaN all fail the test and give
// minus infinity.
float linearToDB(float linear) {
  if (linear > 0.0f) return 20.0f * std::log10(linear);
  return -std::numeric_limits<float>::infinity();
}

// The bookkeeping is built from the block's address, so state_ has to be declared before
// bookkeeping_ in the class.
RenderStateWrapper::RenderStateWrapper()
    : state_(std::make_unique<RenderState>()), bookkeeping_(std::make_unique<RenderBookkeeping>(state_.get())) {
  // Clears the bus buffer pointer and its flag, so it has to run before allocateBusBuffers; run
  // later, it would hide a live mapping from deallocateBusBuffers.
  RenderState_init(state_.get());
}

// Runs while state_ is still alive, which the call needs because it reads and clears fields of the
// block.
RenderStateWrapper::~RenderStateWrapper() { deallocateBusBuffers(); }

// Returns true when the buffer is there afterwards, including when it already was. On failure the
// block is left unchanged.
bool RenderStateWrapper::allocateBusBuffers() {
  RenderState* state = state_.get();
  if (state->busBuffersAllocated.load(std::memory_order_acquire)) {
    Log::audio().warning("Bus buffers already allocated");
    return true;
  }
  // Fresh anonymous pages: zeroed and page-aligned, and only the slots of
  // buses that play are ever brought into memory.
  void* memory = mmap(nullptr, kBusBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    Log::audio().error("Failed to allocate bus buffers: " + std::to_string(kBusBufferBytes) + " bytes");
    return false;
  }
  busBuffersPointer_ = static_cast<float*>(memory);
  state->busBuffers.store(busBuffersPointer_, std::memory_order_release);
  // May be relaxed: the release store of the flag below makes it visible to a reader that acquires
  // the flag.
  state->busBufferSize.store(kBusBufferFloats, relaxed);
  state->busBuffersAllocated.store(true, std::memory_order_release);
  Log::audio().info("Allocated bus buffers", {{"totalBytes", kBusBufferBytes},
                                              {"bufferSize", kBusBufferFloats},
                                              {"maxBuses", kMaxBuses}});
  return true;
}

void RenderStateWrapper::deallocateBusBuffers() {
  RenderState* state = state_.get();
  if (!state->busBuffersAllocated.load(std::memory_order_acquire)) return;
  // The flag goes down before the memory goes away.
  state->busBuffersAllocated.store(false, std::memory_order_release);
  state->busBuffers.store(nullptr, std::memory_order_release);
  state->busBufferSize.store(0, relaxed);
  // Unmaps through the wrapper's own copy of the pointer, as the block's has just been set to
  // null.
  munmap(busBuffersPointer_, kBusBufferBytes);
  busBuffersPointer_ = nullptr;
  Log::audio().info("Deallocated bus buffers");
}

void RenderStateWrapper::recalculateBusProcessingOrder() {
  const std::uint16_t count = Bus_recalculateProcessingOrder(bookkeeping_.get());
  Log::audio().debug("Bus processing order recalculated", {{"busCount", count}});
}

// Covers the hardware input and output meters, not those of tracks or buses. It also zeroes the
// channel counts and the input offset, so a stream format set earlier has to be set again.
void RenderStateWrapper::resetAllMetering() {
  RenderState_resetMetering(state_.get());
}

// These four return linear values, unlike the bus metering below, which is in dB.
float RenderStateWrapper::inputPeak(int channel) const { return meterOf(state_->inputPeak, channel); }
float RenderStateWrapper::inputRMS(int channel) const { return meterOf(state_->inputRMS, channel); }
float RenderStateWrapper::outputPeak(int channel) const { return meterOf(state_->outputPeak, channel); }
float RenderStateWrapper::outputRMS(int channel) const { return meterOf(state_->outputRMS, channel); }

// Entries come in slot order, with the slot number as the bus id. A silent bus reports minus
// infinity.
std::vector<BusMetering> RenderStateWrapper::getAllActiveBusMetering() const {
  std::vector<BusMetering> result;
  const RenderBookkeeping* bookkeeping = bookkeeping_.get();
  for (std::uint32_t slot = 0; slot < kMaxBuses; ++slot) {
    if (!Bus_isActive(bookkeeping, slot)) continue;
    float peakL = 0.0f, peakR = 0.0f, rmsL = 0.0f, rmsR = 0.0f;
    bool clip = false;
    if (!Bus_getMetering(bookkeeping, slot, &peakL, &peakR, &rmsL, &rmsR, &clip)) continue;
    // Unity, so the entry shows 0 dB if the call below leaves the gain unwritten.
    float gain = 1.0f;
    Bus_getMasterGain(bookkeeping, slot, &gain);
    result.push_back({static_cast<std::uint16_t>(slot), linearToDB(peakL), linearToDB(peakR),
                      linearToDB(rmsL), linearToDB(rmsR), linearToDB(gain),
                      Bus_getMasterMute(bookkeeping, slot), clip});
  }
  return result;
}

// An empty optional leaves its setting as it is, and a track id without a slot is ignored without
// a message.
void RenderStateWrapper::setTrackSettings(std::uint16_t trackId, std::optional<float> threshold,
                                          std::optional<float> gain,
                                          std::optional<std::uint32_t> trackState,
                                          std::optional<float> attackTimeMs,
                                          std::optional<float> releaseTimeMs) {
  const auto slot = TrackSlot::fromTrackId(trackId);
  if (!slot) return;
  TrackSlotState& track = state_->tracks[slot->index()];
  // Read once, so both gate times are converted at the same rate.
  const float sampleRate = state_->sampleRate.load(relaxed);
  if (threshold) track.threshold.store(*threshold, relaxed);
  if (gain) track.gain.store(*gain, relaxed);
  if (trackState) setTrackState(track, *trackState);
  if (attackTimeMs) setGateTime(track.attackTimeSamples, trackId, *attackTimeMs, sampleRate, "attack");
  if (releaseTimeMs) setGateTime(track.releaseTimeSamples, trackId, *releaseTimeMs, sampleRate, "release");
}

// RenderState_init leaves this flag down. While it is down, memory taken from the audio thread can
// be reused without waiting for the callback counter to advance.
void RenderStateWrapper::setOutputUnitRunning(bool running) {
  RenderState_setOutputUnitRunning(state_.get(), running);
}

std::uint32_t RenderStateWrapper::publishPendingEdits() {
  return RenderState_publishPendingEdits(bookkeeping_.get());
}

}  // namespace zx4::render
