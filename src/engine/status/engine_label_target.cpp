/*
 * Forwards label detection's questions and resyncs to the engine, whose ownership it shares.
 */
#include "engine/status/engine_label_target.hpp"

#include "engine/audio_engine.hpp"

namespace zx4 {

boost::asio::awaitable<HWLabelEngineConfiguration> EngineLabelTarget::labelConfiguration() {
  // Building the status also refreshes the track table's recording states, so this is more than a
  // read.
  const EngineStatus status = engine_->getEngineStatus();
  co_return HWLabelEngineConfiguration{status.inputDeviceId, status.outputDeviceId,
                                       status.inputChannelCount, status.outputChannelCount};
}

platform::AudioHardware& EngineLabelTarget::hardware() { return engine_->hardware(); }

boost::asio::awaitable<void> EngineLabelTarget::syncTrackHwInputIndices() {
  co_await engine_->syncTrackHwInputIndices();
}

boost::asio::awaitable<void> EngineLabelTarget::syncBusesToRenderState() {
  // The local keeps the returned handle in the coroutine frame until the awaited sync has ended.
  const auto sync = engine_->busSync();
  co_await sync->syncBusesToRenderState();
}

}  // namespace zx4
