// The output unit on a device an audio server serves: start opens the
// unit's client of the server, the server's cycle is the render cycle, and
// stop (halt) closes the client. The cycle keeps the unit's rules: no lock,
// no allocation, no system call.

#include <cstring>

#include "platform/output_unit.hpp"

namespace zx4::platform {

Status OutputUnit::startOnServer() {
  manualClock_ = false;
  sampleTime_ = 0;
  serverFrameTime_.reset();
  ServerUnitClient::Ports ports{route_.capturePorts, route_.playbackPorts,
                                static_cast<std::uint32_t>(outputBuffers_.size())};
  ServerRefusal refusal;
  auto client = route_.server->openUnitClient(ports, &OutputUnit::serverCycleEntry, this, refusal);
  if (!client) {
    startRefusal_ = std::move(refusal.sentence);
    return refusal.status;
  }
  serverInputCount_ = client->inputCount();
  serverClient_ = std::move(client);
  running_.store(true, std::memory_order_seq_cst);
  hardware_->unitStarted(this);
  if (auto refused = serverClient_->activate()) {
    halt();
    startRefusal_ = std::move(refused->sentence);
    return refused->status;
  }
  return kStatusOk;
}

std::optional<std::uint32_t> OutputUnit::serverClock() const {
  if (!serverClient_) return std::nullopt;
  return serverClient_->serverClock();
}

bool OutputUnit::serverListens() const { return serverClient_ && serverClient_->serverListens(); }

void OutputUnit::serverCycleEntry(void* self, std::uint32_t frames, std::uint32_t frameTime, float* const* inputs,
                                  float* const* outputs) {
  auto& unit = *static_cast<OutputUnit*>(self);
  unit.inCallback_.store(true, std::memory_order_seq_cst);
  if (unit.running_.load(std::memory_order_seq_cst) && frames <= unit.capacityFrames_) {
    unit.renderServerBuffer(frames, frameTime, inputs, outputs);
  } else {
    // Stopping, or a buffer larger than the unit holds: silence.
    for (std::size_t channel = 0; channel < unit.outputBuffers_.size(); ++channel) {
      std::memset(outputs[channel], 0, frames * sizeof(float));
    }
  }
  unit.finishCycle();
}

void OutputUnit::renderServerBuffer(std::uint32_t frames, std::uint32_t frameTime, float* const* inputs,
                                    float* const* outputs) {
  serverInputs_ = inputs;
  renderInto(outputs, frames, serverFrameTime_.advance(frameTime, frames));
  serverInputs_ = nullptr;
  if (!outputEnabled_) {
    for (std::size_t channel = 0; channel < outputBuffers_.size(); ++channel) {
      std::memset(outputs[channel], 0, frames * sizeof(float));
    }
  }
  sampleTime_ += frames;
}

}  // namespace zx4::platform
