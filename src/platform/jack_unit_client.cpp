#include "platform/jack_unit_client.hpp"

#include <pthread.h>

#include "platform/hal_types.hpp"
#include "platform/jack_client.hpp"

namespace zx4::platform {

std::unique_ptr<JackUnitClient> JackUnitClient::open(const std::string& serverName, const Ports& ports, Cycle cycle,
                                                     void* context, Status& status) {
  jack_client_t* client = openJackClient("zx4", serverName);
  if (client == nullptr) {
    status = HardwareStatus::badDevice;
    return nullptr;
  }
  std::unique_ptr<JackUnitClient> unit(new JackUnitClient(client, ports, cycle, context));
  const auto registerPorts = [&](std::vector<jack_port_t*>& into, std::size_t count, const char* prefix,
                                 unsigned long flags) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = prefix + std::to_string(i + 1);
      jack_port_t* port = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
      if (port == nullptr) return false;
      into.push_back(port);
    }
    return true;
  };
  if (!registerPorts(unit->inputPorts_, ports.capture.size(), "in_", JackPortIsInput) ||
      !registerPorts(unit->outputPorts_, ports.outputs, "out_", JackPortIsOutput) ||
      jack_set_process_callback(client, &JackUnitClient::process, unit.get()) != 0) {
    status = HardwareStatus::unspecified;
    return nullptr;
  }
  unit->inputBuffers_.assign(unit->inputPorts_.size(), nullptr);
  unit->outputBuffers_.assign(unit->outputPorts_.size(), nullptr);
  status = kStatusOk;
  return unit;
}

JackUnitClient::JackUnitClient(jack_client_t* client, Ports ports, Cycle cycle, void* context)
    : client_(client), ports_(std::move(ports)), cycle_(cycle), context_(context) {}

JackUnitClient::~JackUnitClient() { closeJackClient(client_); }

Status JackUnitClient::activate() {
  if (jack_activate(client_) != 0) return HardwareStatus::badDevice;
  // Named, from here, so that its own CPU time can be told apart in /proc.
  pthread_setname_np(jack_client_thread_id(client_), kProcessThreadName);
  for (std::size_t i = 0; i < inputPorts_.size() && i < ports_.capture.size(); ++i) {
    jack_connect(client_, ports_.capture[i].c_str(), jack_port_name(inputPorts_[i]));
  }
  for (std::size_t i = 0; i < outputPorts_.size() && i < ports_.playback.size(); ++i) {
    jack_connect(client_, jack_port_name(outputPorts_[i]), ports_.playback[i].c_str());
  }
  return kStatusOk;
}

int JackUnitClient::process(jack_nframes_t frames, void* self) {
  auto& unit = *static_cast<JackUnitClient*>(self);
  runJackCallback([&] {
    for (std::size_t i = 0; i < unit.inputPorts_.size(); ++i) {
      unit.inputBuffers_[i] = static_cast<float*>(jack_port_get_buffer(unit.inputPorts_[i], frames));
    }
    for (std::size_t i = 0; i < unit.outputPorts_.size(); ++i) {
      unit.outputBuffers_[i] = static_cast<float*>(jack_port_get_buffer(unit.outputPorts_[i], frames));
    }
    unit.cycle_(unit.context_, frames, jack_last_frame_time(unit.client_), unit.inputBuffers_.data(),
                unit.outputBuffers_.data());
  });
  return 0;
}

}  // namespace zx4::platform
