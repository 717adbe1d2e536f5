#pragma once
// An output unit's own client of a JACK server ("zx4"): one input port per
// physical capture port and one output port per output channel, connected
// to the physical ports in order once it runs. JACK's process callback
// hands each cycle's port buffers (non-interleaved 32-bit float) and the
// running frame time to the unit; it takes no lock, allocates nothing and
// makes no system call.

#include <jack/jack.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_io.hpp"

namespace zx4::platform {

class JackUnitClient {
 public:
  // The name of libjack's process thread, which runs the cycles.
  static constexpr const char* kProcessThreadName = "JackCycle";

  using Cycle = void (*)(void* context, std::uint32_t frames, std::uint32_t frameTime, float* const* inputs,
                         float* const* outputs);

  struct Ports {
    std::vector<std::string> capture;   // physical, in channel order
    std::vector<std::string> playback;
    std::uint32_t outputs = 0;          // output ports to register
  };

  // Null, with a status, when the server does not answer or refuses a port.
  static std::unique_ptr<JackUnitClient> open(const std::string& serverName, const Ports& ports, Cycle cycle,
                                              void* context, Status& status);
  ~JackUnitClient();  // deactivates and closes
  JackUnitClient(const JackUnitClient&) = delete;
  JackUnitClient& operator=(const JackUnitClient&) = delete;

  // Starts the cycles, then connects the ports (a connection the server
  // refuses leaves that channel unconnected).
  Status activate();
  std::uint32_t inputCount() const { return static_cast<std::uint32_t>(inputPorts_.size()); }

 private:
  JackUnitClient(jack_client_t* client, Ports ports, Cycle cycle, void* context);
  static int process(jack_nframes_t frames, void* self);

  jack_client_t* client_;
  Ports ports_;
  Cycle cycle_;
  void* context_;
  std::vector<jack_port_t*> inputPorts_;
  std::vector<jack_port_t*> outputPorts_;
  // Filled by each cycle; sized before the client runs.
  std::vector<float*> inputBuffers_;
  std::vector<float*> outputBuffers_;
};

}  // namespace zx4::platform
