/*
 * Copies the render state's atomic counters and meters into plain values, converting linear levels
 * to dB and nanoseconds to milliseconds. buildMeteringSnapshot fills the counters first and adds
 * the channel, track and bus meters only while the engine runs; buildEngineDiagnostics takes the
 * counters without any meters. The relaxed loads order nothing between fields, so a value used
 * twice is loaded once. Track meters combine two sources, the render slot and the track table, and
 * the table can overrule the slot's state.
 */
#include "engine/status/metering_snapshot_builder.hpp"

#include <algorithm>

#include "render/relaxed_order.hpp"
#include "render/render_limits.hpp"
#include "render/track_slot.hpp"
#include "render/track_slots.hpp"

namespace zx4 {
namespace {

double nanosecondsToMs(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// Reads the channel count once and caps it at kMaxChannels, so the loop never asks the bridge for
// a channel beyond that limit, whatever the render state holds.
std::vector<ChannelMetering> inputMeters(const render::RenderStateWrapper& bridge) {
  const std::uint32_t count =
      std::min(bridge.state()->inputChannelCount.load(render::relaxed), render::kMaxChannels);
  std::vector<ChannelMetering> channels;
  channels.reserve(count);
  for (std::uint32_t c = 0; c < count; ++c) {
    const int channel = static_cast<int>(c);
    channels.push_back({channel, render::linearToDB(bridge.inputPeak(channel)),
                        render::linearToDB(bridge.inputRMS(channel))});
  }
  return channels;
}

// The counterpart of inputMeters for the output side, with the same cap on the count.
std::vector<ChannelMetering> outputMeters(const render::RenderStateWrapper& bridge) {
  const std::uint32_t count =
      std::min(bridge.state()->outputChannelCount.load(render::relaxed), render::kMaxChannels);
  std::vector<ChannelMetering> channels;
  channels.reserve(count);
  for (std::uint32_t c = 0; c < count; ++c) {
    const int channel = static_cast<int>(c);
    channels.push_back({channel, render::linearToDB(bridge.outputPeak(channel)),
                        render::linearToDB(bridge.outputRMS(channel))});
  }
  return channels;
}

// Reads one slot field by field. The caller has already checked that the slot is active; the
// ballistic values stay unset here, since they belong to each client's MeteringProcessor.
TrackMetering trackMeter(const render::RenderState& state, TrackSlot trackSlot, double sampleRate) {
  const render::TrackSlotState& slot = state.tracks[trackSlot.index()];
  TrackMetering track;
  track.trackId = trackSlot.trackId();
  track.peakDB = render::linearToDB(slot.peak.load(render::relaxed));
  track.rmsDB = render::linearToDB(slot.rms.load(render::relaxed));
  track.truePeakDB = render::linearToDB(slot.truePeak.load(render::relaxed));
  // The state comes from the render core's own accessor; trackMeters may replace it afterwards
  // with the one from the table.
  track.trackState = render::Track_getState(&state, trackSlot.index());
  track.thresholdExceeded = slot.thresholdExceeded.load(render::relaxed);
  track.gateState = gateStateText(slot.gatePhase.load(render::relaxed));
  // The length is counted in samples and divided by the rate the caller passes, so 96000 samples
  // at 48000 Hz show as 2 seconds.
  track.recordingDurationSeconds =
      static_cast<float>(slot.recordedSamples.load(render::relaxed)) / static_cast<float>(sampleRate);
  track.clip = slot.clipDetected.load(render::relaxed);
  return track;
}

// Tracks whose slot is active, by ascending id (the table's order).
std::vector<TrackMetering> trackMeters(const MeteringSources& sources) {
  // Goes by the table and not by the slots, so an active slot without a table entry is not
  // reported.
  const render::RenderState& state = *sources.renderState.state();
  std::vector<TrackMetering> tracks;
  tracks.reserve(sources.tracks.size());
  for (const auto& [id, track] : sources.tracks) {
    const auto slot = TrackSlot::fromTrackId(id);
    // An id that maps to no slot is skipped before the slot array is indexed. The acquire load
    // keeps the reads of the slot's meters after this check from moving ahead of it.
    if (!slot || !state.tracks[slot->index()].active.load(std::memory_order_acquire)) continue;
    TrackMetering meter = trackMeter(state, *slot, sources.sampleRate);
    // A recording slot whose take gets no audio (its start failed, the
    // device loss ended it, the engine is stopped) shows armed in the table,
    // and one the process's end found engaged what the next process gives it.
    if (meter.trackState != track.trackState && !TrackRecordingState::isRecording(track.trackState)) {
      // Reached only when the two states differ and the table's is not a recording one. If the
      // table says recording, the render core's state stands. The duration is cleared along with
      // the state, so a track shown as armed does not carry the length of a take.
      meter.trackState = track.trackState;
      meter.recordingDurationSeconds = 0.0f;
    }
    tracks.push_back(meter);
  }
  return tracks;
}

}  // namespace

// Reads the render core alone, without the table's correction that trackMeters applies. An id
// without a slot is answered as idle before the slot array is touched.
std::uint32_t renderTrackState(const render::RenderState& state, std::uint16_t trackId) {
  const auto slot = TrackSlot::fromTrackId(trackId);
  if (!slot) return TrackRecordingState::idle;
  return render::Track_getState(&state, slot->index());
}

MeteringSnapshot buildMeteringSnapshot(const MeteringSources& sources) {
  const render::RenderState& state = *sources.renderState.state();
  // Loaded once, so that the budget and the frames per callback in one snapshot come from the same
  // value even if a callback runs in between.
  const std::uint32_t lastFrames = state.lastInNumberFrames.load(render::relaxed);
  MeteringSnapshot snapshot;
  snapshot.samplesProcessed = state.samplesProcessed.load(render::relaxed);
  snapshot.cpuUsagePercent = state.cpuUsagePercent.load(render::relaxed);
  snapshot.processCpuPercent = sources.processCpuPercent;
  snapshot.lastCallbackDurationMs = nanosecondsToMs(state.lastCallbackDurationNs.load(render::relaxed));
  snapshot.maxCallbackDurationMs = nanosecondsToMs(state.maxCallbackDurationNs.load(render::relaxed));
  snapshot.budgetOverrunCount = state.budgetOverrunCount.load(render::relaxed);
  snapshot.callbackCount = state.callbackCount.load(render::relaxed);
  snapshot.maxCallbackJitterMs = nanosecondsToMs(state.maxCallbackJitterNs.load(render::relaxed));
  snapshot.sampleTimeGapCount = state.sampleTimeGapCount.load(render::relaxed);
  snapshot.xrunCount = state.xrunCount.load(render::relaxed);
  // The budget uses the rate held in the render state, while the recording durations use the
  // engine's configured rate from the sources. With no callback yet, lastFrames is 0 and the
  // budget falls back to the buffer size.
  snapshot.budgetMs =
      budgetMilliseconds(state.sampleRate.load(render::relaxed), lastFrames, sources.bufferSize);
  snapshot.actualFramesPerCallback = lastFrames;
  snapshot.requestedBufferSize = sources.bufferSize;
  // A stopped engine gives empty lists, not the meters' last readings. The counters above are
  // filled either way.
  if (sources.running) {
    snapshot.inputs = inputMeters(sources.renderState);
    snapshot.outputs = outputMeters(sources.renderState);
    snapshot.tracks = trackMeters(sources);
    snapshot.buses = sources.renderState.getAllActiveBusMetering();
  }
  snapshot.windowed = sources.windowed;
  snapshot.health = sources.health;
  return snapshot;
}

// Loads the same counters afresh, so its numbers can differ slightly from a snapshot built just
// before it.
EngineDiagnostics buildEngineDiagnostics(const MeteringSources& sources) {
  const render::RenderState& state = *sources.renderState.state();
  // One load serves both the reported rate and the budget, which therefore always agree.
  const double renderRate = state.sampleRate.load(render::relaxed);
  EngineDiagnostics diagnostics;
  diagnostics.running = sources.running;
  diagnostics.sampleRate = renderRate;
  diagnostics.bufferSize = sources.bufferSize;
  diagnostics.callbackCount = state.callbackCount.load(render::relaxed);
  diagnostics.lastCallbackDurationMs = nanosecondsToMs(state.lastCallbackDurationNs.load(render::relaxed));
  diagnostics.maxCallbackDurationMs = nanosecondsToMs(state.maxCallbackDurationNs.load(render::relaxed));
  diagnostics.budgetMs =
      budgetMilliseconds(renderRate, state.lastInNumberFrames.load(render::relaxed), sources.bufferSize);
  diagnostics.cpuUsagePercent = state.cpuUsagePercent.load(render::relaxed);
  diagnostics.maxCallbackJitterMs = nanosecondsToMs(state.maxCallbackJitterNs.load(render::relaxed));
  diagnostics.xrunCount = state.xrunCount.load(render::relaxed);
  diagnostics.sampleTimeGapCount = state.sampleTimeGapCount.load(render::relaxed);
  diagnostics.budgetOverrunCount = state.budgetOverrunCount.load(render::relaxed);
  diagnostics.health = sources.health;
  diagnostics.processCpuPercent = sources.processCpuPercent;
  // The count and the last error are two separate loads, so an error arriving between them can
  // show in the second and not in the first.
  diagnostics.audioUnitRenderErrorCount = state.audioUnitRenderErrorCount.load(render::relaxed);
  diagnostics.lastAudioUnitRenderError = state.lastAudioUnitRenderError.load(render::relaxed);
  diagnostics.windowed = sources.windowed;
  return diagnostics;
}

}  // namespace zx4
