#pragma once
// The one block of memory the audio thread works on: channel meters, track
// slots, bus slots, meter constants, timing counters and sample buffers.
//
// It is allocated once by the engine and never moved or resized, so the audio
// thread never allocates. Readers on the audio thread are bound by real-time
// constraints and writers (the engine) are not, so the engine does the slow
// part of every hand-over: every field both sides touch is an atomic (relaxed
// for scalars, release/acquire for published pointers), published lists are
// never modified again, and nothing the audio thread can still reach is
// rewritten, reset or freed until the callback counter has advanced by two
// since it was unpublished, or the output unit is stopped (render_grace.hpp).

#include <atomic>
#include <cstdint>

#include "platform/audio_io.hpp"
#include "render/meter_coefficients.hpp"
#include "render/render_limits.hpp"
#include "render/ringbuffer_spmc.hpp"
#include "render/slot_mask.hpp"
#include "render/track_recording_state.hpp"

namespace zx4::render {

// Where the threshold gate of a track stands.
namespace GatePhase {
inline constexpr std::uint8_t idle = 0;
inline constexpr std::uint8_t attack = 1;
inline constexpr std::uint8_t recording = 2;
inline constexpr std::uint8_t release = 3;
}  // namespace GatePhase

// Bus consumer types.
namespace ConsumerType {
inline constexpr std::uint32_t hwOut = 0;
inline constexpr std::uint32_t websocketPcm = 1;
}  // namespace ConsumerType

// Track slot defaults.
inline constexpr float kDefaultThreshold = 0.01f;  // -40 dBFS
inline constexpr float kDefaultGain = 1.0f;
inline constexpr std::uint32_t kDefaultAttackSamples = 960;     // 20 ms at 48 kHz
inline constexpr std::uint32_t kDefaultReleaseSamples = 24000;  // 500 ms at 48 kHz

// A ring position that no ring reaches: "not known".
inline constexpr std::uint64_t kNoRingPosition = ~std::uint64_t{0};
// No gate opening, and no gate event waiting (gate_mark.hpp).
inline constexpr std::uint16_t kNoOpening = 0xFFFF;
inline constexpr std::uint64_t kNoGateMark = ~std::uint64_t{0};

struct TrackSlotState {
  std::uint16_t trackId = 0;  // the slot number
  std::atomic<bool> active{false};
  // Audio thread only. Left uninitialised: the block comes from zeroed pages
  // (RenderState::operator new), so untouched buffers cost no memory.
  alignas(kCacheLineSize) float buffer[kMaxFrames];
  std::atomic<float> threshold{kDefaultThreshold};  // linear
  std::atomic<float> gain{kDefaultGain};            // linear
  std::atomic<std::uint32_t> attackTimeSamples{kDefaultAttackSamples};
  std::atomic<std::uint32_t> releaseTimeSamples{kDefaultReleaseSamples};
  std::atomic<std::uint32_t> trackState{TrackRecordingState::idle};
  std::atomic<std::uint64_t> recordingStartSample{0};
  std::atomic<std::uint64_t> recordedSamples{0};
  std::atomic<RingBufferSPMC*> ringBuffer{nullptr};  // set with Track_setRingBuffer
  std::atomic<std::uint32_t> attackTimerSamples{0};
  std::atomic<std::uint32_t> releaseTimerSamples{0};
  std::atomic<float> peak{0.0f};
  std::atomic<float> rms{0.0f};
  std::atomic<float> rmsSquared{0.0f};
  std::atomic<float> truePeak{0.0f};
  float truePeakHistory[4] = {};  // audio thread only; oldest first
  std::atomic<float> ppm{0.0f};
  std::atomic<float> peakHold{0.0f};
  std::atomic<std::uint32_t> peakHoldTimer{0};
  std::atomic<bool> clipDetected{false};
  std::atomic<std::uint32_t> clipHoldTimer{0};
  std::atomic<bool> thresholdExceeded{false};
  std::atomic<std::uint8_t> gatePhase{GatePhase::idle};
  // Raised by the audio thread, taken by the heartbeat with an exchange.
  std::atomic<bool> recordingJustStarted{false};
  std::atomic<bool> recordingJustStopped{false};
  // Where in the ring the attack that is building began (audio thread only).
  std::atomic<std::uint64_t> attackOnsetPosition{kNoRingPosition};
  // The number of the latest opening (audio thread; gate_mark.hpp). Kept
  // when the slot is reused, so a number the heartbeat remembers of an
  // earlier track is never taken for a new one's.
  std::atomic<std::uint16_t> latestOpening{kNoOpening};
  // The mark (gate_mark.hpp) of the oldest opening the heartbeat has not
  // taken yet: where its attack began in the ring, so a gate-driven take
  // starts there and the sound that opened the gate is in the file. Written
  // before recordingJustStarted is raised and taken with it
  // (Track_takeGateOpening).
  std::atomic<std::uint64_t> openingOnset{kNoGateMark};
  // The marks of the oldest and the newest close the heartbeat has not taken
  // yet: where in the ring the take of the opening it closes ends, just
  // past the buffer in which its release completed, so the release tail is
  // the take's (as recordedSamples counts it) and the next passage is not.
  // Written before recordingJustStopped is raised and taken with it
  // (Track_takeGateClosing).
  std::atomic<std::uint64_t> closingEnd{kNoGateMark};
  std::atomic<std::uint64_t> latestClosingEnd{kNoGateMark};
  std::atomic<std::int16_t> hwInputIndex{-1};  // outside 0-511 means silence
};

// Written whole when a send is added (Bus_addSource), never default-made: a
// list's entries past its count are never read, so a new block leaves them
// as the allocator's zeroed pages rather than writing 256 defaults per list.
struct BusSourceState {
  std::uint16_t trackId;  // the source track's slot
  float gain;             // linear send gain
  float pan;              // -1 left to +1 right
  bool mute;
  bool solo;
  bool enabled;
  std::uint32_t position;  // send position; every entry is summed post-fader
  // Left and right factors of `pan` under each pan law, worked out when the
  // entry is written so the audio thread needs no sine or cosine.
  float panGains[3][2];
};

// The count and flag get no default here, so that a new block leaves each
// bus's spare list (half its pages) untouched: a list is written whole before
// it is made live, and Bus_init and resetEdit set the live list and the edit.
struct BusSourceView {
  std::uint16_t count;
  bool hasSoloActive;  // some entry is soloed and enabled
  BusSourceState items[kMaxSourcesPerBus];  // the first `count` are the list
};

struct BusConsumerState {
  std::uint16_t consumerId = 0;
  std::uint32_t type = ConsumerType::hwOut;
  bool enabled = false;
  std::uint16_t hwOutputIndices[kMaxOutputsPerConsumer] = {};
  std::uint8_t hwOutputCount = 0;
  std::uint8_t busChannel = 0;  // first bus channel taken: 0 left, 1 right
};

struct BusConsumerView {
  std::uint8_t count = 0;
  bool hasActiveHwConsumer = false;
  bool hasActiveWsConsumer = false;  // an enabled browser entry, or a ring attached
  BusConsumerState items[kMaxConsumersPerBus] = {};
};

// What the audio thread sees of one bus slot. Lists are double-buffered: the
// engine fills the view that is not live and publishes it with one store.
struct BusState {
  std::uint16_t busId = 0;
  std::atomic<bool> active{false};
  std::atomic<std::uint8_t> channelCount{2};
  BusSourceView sourceViews[2];
  std::atomic<const BusSourceView*> activeSourceView{nullptr};
  BusConsumerView consumerViews[2];
  std::atomic<const BusConsumerView*> activeConsumerView{nullptr};
  std::atomic<float> masterGain{1.0f};
  std::atomic<bool> masterMute{false};
  std::atomic<RingBufferSPMC*> wsRingBuffer{nullptr};
  std::atomic<float> peak[2] = {};
  std::atomic<float> rms[2] = {};
  std::atomic<float> rmsSquared[2] = {};
  std::atomic<bool> clipDetected{false};
};

struct RenderState {
  // Not defaulted here: value-initialisation would then zero the whole block
  // by hand, touching every page. The block comes from fresh zeroed pages
  // instead, and only what is used is ever brought into memory.
  RenderState();
  RenderState(const RenderState&) = delete;
  RenderState& operator=(const RenderState&) = delete;
  ~RenderState() = default;

  static void* operator new(std::size_t size, std::align_val_t alignment);
  static void operator delete(void* block, std::size_t size, std::align_val_t alignment);

  std::atomic<std::uint32_t> inputChannelCount{0};
  std::atomic<std::uint32_t> outputChannelCount{0};
  std::atomic<std::uint32_t> inputChannelOffset{0};  // rendered and discarded channels first

  std::atomic<float> inputPeak[kMaxChannels] = {};
  std::atomic<float> inputRMS[kMaxChannels] = {};
  std::atomic<float> inputRMSSquared[kMaxChannels] = {};
  std::atomic<float> outputPeak[kMaxChannels] = {};
  std::atomic<float> outputRMS[kMaxChannels] = {};
  std::atomic<float> outputRMSSquared[kMaxChannels] = {};

  std::atomic<bool> monitoringEnabled{true};  // reported only; the render pass ignores it
  std::atomic<bool> recordingEnabled{false};

  TrackSlotState tracks[kMaxTracks];
  std::atomic<std::uint16_t> activeTrackCount{0};
  SlotMask liveTracks;  // the slots whose `active` is up (slot_mask.hpp)

  BusState buses[kMaxBuses];
  std::atomic<std::uint16_t> activeBusCount{0};
  SlotMask liveBuses;
  std::atomic<std::uint16_t> busProcessingOrder[kMaxBuses] = {};
  std::atomic<std::uint16_t> busProcessingCount{0};

  std::atomic<float> sampleRate{48000.0f};
  std::atomic<std::uint32_t> samplesProcessed{0};  // wraps

  std::atomic<float> ppmIntegrationTimeSec{0.005f};
  std::atomic<float> ppmReleaseTimeSec{1.7f};
  std::atomic<float> peakHoldTimeSec{2.0f};
  std::atomic<float> peakHoldDecayDbSec{15.0f};
  std::atomic<float> clipHoldTimeSec{1.0f};
  std::atomic<std::uint32_t> panLawMode{0};  // 0 sine/cosine (-3 dB), 1 linear (-6 dB), 2 power 3/4 (-4.5 dB)

  std::atomic<std::uint64_t> lastCallbackDurationNs{0};
  std::atomic<std::uint64_t> maxCallbackDurationNs{0};
  std::atomic<float> cpuUsagePercent{0.0f};
  std::atomic<std::uint32_t> budgetOverrunCount{0};
  std::atomic<std::uint32_t> lastInNumberFrames{0};
  std::atomic<std::uint64_t> callbackCount{0};
  std::atomic<std::uint64_t> ringPassSequence{0};  // odd while a callback writes the track rings (ring_passes.hpp)
  std::atomic<std::uint64_t> lastCallbackTimestamp{0};  // host clock ticks
  std::atomic<std::uint64_t> maxCallbackJitterNs{0};    // taken by the heartbeat with exchange(0)
  std::atomic<double> lastSampleTime{0.0};
  std::atomic<std::uint32_t> sampleTimeGapCount{0};
  std::atomic<std::uint32_t> xrunCount{0};
  std::atomic<std::uint32_t> audioUnitRenderErrorCount{0};
  std::atomic<std::int32_t> lastAudioUnitRenderError{0};
  std::atomic<std::uint64_t> memoryUsedBytes{0};
  std::atomic<std::uint64_t> memoryPeakBytes{0};

  // Null means no input is rendered.
  std::atomic<platform::InputRenderer*> audioUnit{nullptr};

  // Audio thread only.
  // One buffer of kMaxFrames per channel, kChannelStride apart. The sample
  // buffers start as the allocator's zeroed pages (see the constructor).
  alignas(kCacheLineSize) float inputBuffer[kMaxChannels][kChannelStride];
  alignas(kCacheLineSize) float outputBuffer[kMaxChannels][kChannelStride];
  platform::ChannelBuffer inputChannelBuffers[kMaxChannels] = {};
  platform::BufferList inputBufferList;  // rebuilt every callback over inputChannelBuffers
  MeterCoefficients meterCoefficients;   // MeterCoefficients_refresh
  alignas(kCacheLineSize) float busMixLeft[kMaxFrames];  // planar mixing scratch
  alignas(kCacheLineSize) float busMixRight[kMaxFrames];

  // The bus mix buffer: slot s uses busBufferSize floats from s * busBufferSize.
  // Pointer and size are stored before the flag is raised (release).
  std::atomic<float*> busBuffers{nullptr};
  std::atomic<std::uint32_t> busBufferSize{0};
  std::atomic<bool> busBuffersAllocated{false};

  // Engine side only: safe reuse (render_grace.hpp, bus_slots.hpp).
  std::atomic<bool> outputUnitRunning{false};
};

// Puts a newly allocated block into its initial state. The engine keeps its
// records about the block beside it (render_bookkeeping.hpp).
void RenderState_init(RenderState* state);

// Clears the channel counts and every input and output meter.
void RenderState_resetMetering(RenderState* state);

// Counts one device overload; a null block is ignored.
void RenderState_atomicIncrementXrun(RenderState* state);

}  // namespace zx4::render
