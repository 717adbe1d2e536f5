#pragma once
// An output unit's own client of a JACK server ("zx4"), as server_link.hpp
// describes a server's unit client: JACK's process callback is its cycle.

#include <jack/jack.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_io.hpp"
#include "platform/server_link.hpp"

namespace zx4::platform {

class JackUnitClient final : public ServerUnitClient {
 public:
  // Null, with a status, when the server does not answer or refuses a port.
  static std::unique_ptr<JackUnitClient> open(const std::string& serverName, const Ports& ports, Cycle cycle,
                                              void* context, Status& status);
  ~JackUnitClient() override;  // deactivates and closes
  JackUnitClient(const JackUnitClient&) = delete;
  JackUnitClient& operator=(const JackUnitClient&) = delete;

  Status activate() override;
  std::uint32_t inputCount() const override { return static_cast<std::uint32_t>(inputPorts_.size()); }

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
