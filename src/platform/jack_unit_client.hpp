#pragma once
// An output unit's own client of a JACK server ("zx4"), as server_link.hpp
// describes a server's unit client: JACK's process callback is its cycle.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_io.hpp"
#include "platform/server_link.hpp"

namespace zx4::platform {

class JackUnitClient final : public ServerUnitClient {
 public:
  // The name of libjack's process thread, which runs the cycles.
  static constexpr const char* kProcessThreadName = "JackCycle";

  // Null, with what was refused, when the server does not answer or refuses
  // a port. `askedFrames`, when not 0, is the buffer size the client asks
  // of PipeWire's graph, which runs at it while the client runs.
  static std::unique_ptr<JackUnitClient> open(const std::string& serverName, const Ports& ports, Cycle cycle,
                                              void* context, std::uint32_t askedFrames, ServerRefusal& refusal);
  ~JackUnitClient() override;  // deactivates and closes
  JackUnitClient(const JackUnitClient&) = delete;
  JackUnitClient& operator=(const JackUnitClient&) = delete;

  std::optional<ServerRefusal> activate() override;
  std::uint32_t inputCount() const override { return static_cast<std::uint32_t>(inputPorts_.size()); }
  bool serverLeft() const override { return serverLeft_.load(std::memory_order_acquire); }
  std::optional<std::uint32_t> serverClock() const override;
  bool serverListens() const override;

 private:
  JackUnitClient(jack_client_t* client, std::string serverName, Ports ports, Cycle cycle, void* context);
  // Registers the unit's ports, capture first; what was refused, if any.
  std::optional<ServerRefusal> registerPorts();
  std::optional<ServerRefusal> registerPort(const std::string& name, unsigned long flags,
                                            std::vector<jack_port_t*>& into);
  // Waits, at most kAskedSizeWithin, for the graph to run at the size the
  // client asked.
  void awaitAskedSize() const;
  // A connection the server refuses leaves a channel silent: it is logged
  // with both ports.
  void connect(const char* from, const char* to) const;
  static int process(jack_nframes_t frames, void* self);
  static void onShutdown(void* self);

  jack_client_t* client_;
  std::string serverName_;
  Ports ports_;
  Cycle cycle_;
  void* context_;
  // The rate of the client's first cycle, the run's: taken there, as a
  // library may not know the graph's rate before its client runs. Process
  // thread only.
  jack_nframes_t rate_ = 0;
  std::vector<jack_port_t*> inputPorts_;
  std::vector<jack_port_t*> outputPorts_;
  // Filled by each cycle; sized before the client runs.
  std::vector<float*> inputBuffers_;
  std::vector<float*> outputBuffers_;
  std::atomic<bool> serverLeft_{false};
  // The buffer size the client asked of PipeWire's graph (0: none).
  std::uint32_t askedFrames_ = 0;
  static constexpr std::chrono::seconds kAskedSizeWithin{1};
  // The process that served the client as it started running, when the
  // kernel tells it.
  std::optional<pid_t> serverProcess_;
};

}  // namespace zx4::platform
