#pragma once
// The seam for real audio servers. A device of the hardware layer that a
// server serves instead of the simulation holds the server's link: what the
// layer hands to the server rather than answering itself (its listing, reads
// and listeners are the layer's own), and the output unit's own client of
// the server, whose cycle is the unit's render cycle. A watch follows one
// server and lists it as a device while it runs. JACK is the one kind today
// (jack_*); audio_servers.cpp registers the kinds.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_io.hpp"

namespace zx4::platform {

// What a server refused the output unit's client: the status the unit's
// start answers, and the refusal in words for the operator (a clause, "the
// JACK server ... refused ...", which the engine's start error carries).
struct ServerRefusal {
  Status status = kStatusOk;
  std::string sentence;
};

// A call into a server's client library that has not returned for long,
// although the server answers: until it returns, the server is not listed
// (or its client not closed). Or a server that answers but refuses every
// client ZX4 opens: until it accepts one, it is not listed either. The
// sentence tells the operator what was seen and, where its cause was seen,
// what to do.
struct ServerStall {
  enum class Kind { stalled, refused };

  std::string deviceUID;  // the UID the server's device has while it runs
  std::string sentence;
  Kind kind = Kind::stalled;

  friend bool operator==(const ServerStall&, const ServerStall&) = default;
};

// The output unit's client of a server: one input port per capture port
// and one output port per output channel, connected in order once it runs.
// Its cycle hands the port buffers (non-interleaved 32-bit float) and the
// server's running frame time to the unit; it takes no lock, allocates
// nothing and makes no system call. Closing it (destruction) ends the cycles.
class ServerUnitClient {
 public:
  using Cycle = void (*)(void* context, std::uint32_t frames, std::uint32_t frameTime, float* const* inputs,
                         float* const* outputs);

  struct Ports {
    std::vector<std::string> capture;   // physical, in channel order
    std::vector<std::string> playback;
    std::uint32_t outputs = 0;          // output ports to register
  };

  virtual ~ServerUnitClient() = default;

  // Starts the cycles, then connects the ports (a connection the server
  // refuses leaves that channel unconnected, and is logged with both ports).
  // None: the cycles run.
  virtual std::optional<ServerRefusal> activate() = 0;
  virtual std::uint32_t inputCount() const = 0;
  // What tells, without a request the server must answer, whether the
  // server still runs although this client runs no cycle: the server's
  // frame time at the start of its last cycle, which moves with every cycle
  // of the server (none where the library moves it with this client's own
  // cycles only), and whether its socket takes connections and the process
  // behind it is not stopped by a signal (a frozen server's socket still
  // takes connections).
  virtual std::optional<std::uint32_t> serverClock() const = 0;
  virtual bool serverListens() const = 0;
  // True once the server told the client it shut down: the client then
  // serves no server, whatever the server's device shows yet.
  virtual bool serverLeft() const { return false; }
};

class ServerLink {
 public:
  virtual ~ServerLink() = default;

  // The name output units connect to.
  virtual const std::string& serverName() const = 0;
  // Asks the server for that buffer size and waits for its answer; called
  // outside the hardware's lock. kStatusOk with `runsNow`: the server now
  // runs at it. Without: the output unit's next client asks it as it opens,
  // and the server runs at it (or at what it chooses) once that client runs,
  // as PipeWire's graph runs at a size its clients ask.
  virtual Status writeBufferFrameSize(std::uint32_t frames, bool& runsNow) = 0;
  // Null, with what was refused, when the server does not answer or refuses
  // a port.
  virtual std::unique_ptr<ServerUnitClient> openUnitClient(const ServerUnitClient::Ports& ports,
                                                           ServerUnitClient::Cycle cycle, void* context,
                                                           ServerRefusal& refusal) = 0;
};

// Follows one server for the hardware layer, which owns it.
class ServerWatch {
 public:
  virtual ~ServerWatch() = default;

  // Waits at most `firstLook` for the first look, so that a server already
  // running is listed before the caller goes on.
  virtual void start(std::chrono::milliseconds firstLook) = 0;
  // Stops following; the device stays as it is. Idempotent.
  virtual void stop() = 0;
};

}  // namespace zx4::platform
