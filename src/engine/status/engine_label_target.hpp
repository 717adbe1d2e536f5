#pragma once
// The engine as hardware label detection and the label service see it: its
// configured devices and channel counts (from its status) and its two
// resyncs.

#include <memory>

#include "devices/hw_label_engine.hpp"

namespace zx4 {

class AudioEngine;

class EngineLabelTarget final : public HWLabelEngine {
 public:
  explicit EngineLabelTarget(std::shared_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}

  boost::asio::awaitable<HWLabelEngineConfiguration> labelConfiguration() override;
  platform::AudioHardware& hardware() override;
  boost::asio::awaitable<void> syncTrackHwInputIndices() override;
  boost::asio::awaitable<void> syncBusesToRenderState() override;

 private:
  std::shared_ptr<AudioEngine> engine_;
};

}  // namespace zx4
