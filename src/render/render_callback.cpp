#include "render/render_callback.hpp"

#include <algorithm>
#include <cstring>

#include "render/bus_mixing.hpp"
#include "render/metering.hpp"
#include "render/relaxed_order.hpp"
#include "render/render_timing.hpp"
#include "render/ring_passes.hpp"
#include "render/sample_prefetch.hpp"
#include "render/track_processing.hpp"

namespace zx4::render {
namespace {

// The input element of the output unit.
constexpr std::uint32_t kInputElement = 1;

// Samples of an output buffer that may be written: never beyond its size.
std::uint32_t writableSamples(const platform::ChannelBuffer& buffer, std::uint32_t wanted) {
  return std::min<std::uint32_t>(wanted, buffer.byteSize / sizeof(float));
}

void renderInput(RenderState* state, platform::RenderFlags* actionFlags,
                 const platform::TimeStamp* timeStamp, std::uint32_t inputs, std::uint32_t frames,
                 platform::BufferList* list) {
  platform::InputRenderer* unit = state->audioUnit.load(std::memory_order_acquire);
  if (inputs == 0 || unit == nullptr) return;
  const platform::Status status =
      platform::renderInput(unit, actionFlags, timeStamp, kInputElement, frames, list);
  if (status == platform::kStatusOk) return;
  state->audioUnitRenderErrorCount.fetch_add(1, relaxed);
  state->lastAudioUnitRenderError.store(status, relaxed);
  for (std::uint32_t c = 0; c < inputs; ++c) std::fill_n(state->inputBuffer[c], frames, 0.0f);
}

// Frames beyond the ones processed (a callback above the frame limit) are
// silenced rather than left as whatever the buffer held.
void silenceTail(platform::BufferList* outputList, std::uint32_t processed,
                 std::uint32_t frameCount) {
  for (std::uint32_t i = 0; i < outputList->count; ++i) {
    platform::ChannelBuffer& buffer = outputList->buffers[i];
    const std::uint32_t end = writableSamples(buffer, frameCount);
    if (buffer.data == nullptr || end <= processed) continue;
    std::fill(buffer.data + processed, buffer.data + end, 0.0f);
  }
}

// Input channel `channel` of this callback: where the input list points for
// a channel it lists (a unit may hand buffers of its own, a JACK server's
// port buffers, instead of filling the engine's), else the engine's buffer.
const float* inputSamples(RenderState* state, const platform::BufferList* inputList, std::uint16_t channel) {
  if (channel >= kMaxChannels) return nullptr;
  const std::uint64_t at = std::uint64_t{std::min(state->inputChannelOffset.load(relaxed), kMaxChannels)} + channel;
  return at < inputList->count ? inputList->buffers[at].data : state->inputBuffer[channel];
}

// Feeds, gates and meters every live track; `fed` becomes the set of tracks
// whose buffers now hold this callback's audio.
void feedTracks(RenderState* state, const platform::BufferList* inputList, std::uint32_t frames,
                const MeterCoefficients& coefficients, SlotSet& fed) {
  std::uint16_t live[kMaxTracks];
  float peaks[kMaxTracks];
  std::uint32_t count = 0;
  SlotMask_forEach(state->liveTracks, [&](std::uint32_t slot) {
    TrackSlotState& track = state->tracks[slot];
    if (!track.active.load(std::memory_order_acquire)) return;
    const auto input = static_cast<std::uint16_t>(track.hwInputIndex.load(relaxed));
    peaks[count] = feedTrack(track, inputSamples(state, inputList, input), frames);
    live[count++] = static_cast<std::uint16_t>(slot);
    SlotSet_add(fed, slot);
  });
  // Every track has its input before the first one is processed. The gates
  // all run before the first ring write: a gate counts its recorded samples
  // with an atomic add, which waits for every store still in flight, and a
  // ring write leaves a whole buffer of them.
  for (std::uint32_t i = 0; i < count; ++i) gateTrack(state->tracks[live[i]], peaks[i], frames);
  // Each ring's lines are asked for a track ahead: the rings are cold (a
  // lap of a ring is seconds), and the next track's metering hides the wait.
  if (count > 0) prefetchTrackRingWrite(state->tracks[live[0]], frames);
  RingPass_begin(state);
  for (std::uint32_t i = 0; i < count; ++i) {
    TrackSlotState& track = state->tracks[live[i]];
    if (i + 1 < count) prefetchTrackRingWrite(state->tracks[live[i + 1]], frames);
    updateTrackMeters(track, frames, peaks[i], coefficients);
    writeTrackToRingBuffer(track, frames);
  }
  RingPass_end(state);
}

}  // namespace

platform::BufferList* prepareInputBufferList(RenderState* state, std::uint32_t channelCount,
                                             std::uint32_t offset, std::uint32_t frames) {
  const std::uint32_t skipped = std::min(offset, kMaxChannels);
  const std::uint64_t wanted = std::uint64_t{offset} + channelCount;
  std::uint32_t captured = channelCount;
  if (wanted > kMaxChannels) captured = offset >= kMaxChannels ? 0 : kMaxChannels - offset;

  platform::BufferList& list = state->inputBufferList;
  list.buffers = state->inputChannelBuffers;
  list.count = skipped + captured;
  const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));
  for (std::uint32_t b = 0; b < skipped; ++b) {
    list.buffers[b] = {1, bytes, state->inputBuffer[captured + b]};
  }
  for (std::uint32_t c = 0; c < captured; ++c) {
    list.buffers[skipped + c] = {1, bytes, state->inputBuffer[c]};
  }
  return &list;
}

InputMeterTotals processInputBuffer(RenderState* state, const platform::BufferList* list,
                                    std::uint32_t frames) {
  InputMeterTotals totals;
  const std::uint64_t offset = state->inputChannelOffset.load(relaxed);
  const std::uint64_t inputs = std::min(state->inputChannelCount.load(relaxed), kMaxChannels);
  const std::uint64_t listed = list->count;
  std::uint64_t metered = inputs;
  if (offset + inputs > listed) metered = listed < offset ? 0 : listed - offset;
  metered = std::min<std::uint64_t>(metered, kMaxChannels);

  const float alpha = MeterCoefficients_refresh(*state, frames).rmsAlpha;
  // A few channels ahead: the input's buffers may each lie on a page of
  // their own (a JACK server's ports), and metering one takes less time
  // than fetching the next.
  constexpr std::uint32_t kPrefetchAhead = 4;
  for (std::uint32_t c = 0; c < metered && c < kPrefetchAhead; ++c) {
    prefetchForReading(list->buffers[offset + c].data, frames);
  }
  for (std::uint32_t c = 0; c < metered; ++c) {
    if (c + kPrefetchAhead < metered) prefetchForReading(list->buffers[offset + c + kPrefetchAhead].data, frames);
    const float* samples = list->buffers[offset + c].data;
    if (samples == nullptr) continue;
    totals.sumOfSquares += updateChannelMetering(samples, frames, state->inputPeak[c],
                                                 state->inputRMSSquared[c], state->inputRMS[c], alpha);
    totals.largestPeak = std::max(totals.largestPeak, state->inputPeak[c].load(relaxed));
    totals.samplesMetered += frames;
  }
  return totals;
}

void processTracksAndRouting(RenderState* state, const platform::BufferList* inputList,
                             platform::BufferList* outputList, std::uint32_t frames) {
  const std::uint32_t outputs =
      std::min({state->outputChannelCount.load(relaxed), outputList->count, kMaxChannels});
  const MeterCoefficients& coefficients = MeterCoefficients_refresh(*state, frames);
  const float alpha = coefficients.rmsAlpha;

  for (std::uint32_t i = 0; i < outputList->count; ++i) {
    platform::ChannelBuffer& buffer = outputList->buffers[i];
    if (buffer.data != nullptr) std::fill_n(buffer.data, writableSamples(buffer, frames), 0.0f);
  }

  SlotSet fedTracks;
  feedTracks(state, inputList, frames, coefficients, fedTracks);

  for (std::uint32_t i = 0; i < outputs; ++i) std::fill_n(state->outputBuffer[i], frames, 0.0f);
  Bus_processAll(state, frames, alpha, fedTracks);
  Bus_routeToHwOutputs(state, frames);

  for (std::uint32_t i = 0; i < outputs; ++i) {
    platform::ChannelBuffer& buffer = outputList->buffers[i];
    if (buffer.data == nullptr) continue;
    std::copy_n(state->outputBuffer[i], writableSamples(buffer, frames), buffer.data);
    updateChannelMetering(state->outputBuffer[i], frames, state->outputPeak[i],
                          state->outputRMSSquared[i], state->outputRMS[i], alpha);
  }
}

platform::Status audioRenderCallback(void* context, platform::RenderFlags* actionFlags,
                                     const platform::TimeStamp* timeStamp,
                                     std::uint32_t /*busNumber*/, std::uint32_t frameCount,
                                     platform::BufferList* outputList) {
  const std::uint64_t start = platform::hostClockTicks();
  auto* state = static_cast<RenderState*>(context);
  if (state == nullptr || outputList == nullptr) return platform::kStatusOk;

  // A callback is running, whatever the engine last said (render_grace.hpp).
  if (!state->outputUnitRunning.load(relaxed)) state->outputUnitRunning.store(true, std::memory_order_release);

  const std::uint32_t frames = std::min(frameCount, kMaxFrames);
  const std::uint32_t inputs = std::min(state->inputChannelCount.load(relaxed), kMaxChannels);
  platform::BufferList* inputList =
      prepareInputBufferList(state, inputs, state->inputChannelOffset.load(relaxed), frames);
  renderInput(state, actionFlags, timeStamp, inputs, frames, inputList);

  const InputMeterTotals totals = processInputBuffer(state, inputList, frames);
  state->samplesProcessed.fetch_add(totals.samplesMetered, relaxed);

  processTracksAndRouting(state, inputList, outputList, frames);
  if (frameCount > frames) silenceTail(outputList, frames, frameCount);

  updateCallbackTiming(state, start, platform::hostClockTicks(), frames, timeStamp);
  return platform::kStatusOk;
}

}  // namespace zx4::render
