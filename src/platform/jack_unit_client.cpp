#include "platform/jack_unit_client.hpp"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "common/logging/log.hpp"
#include "platform/hal_types.hpp"
#include "platform/jack_client.hpp"
#include "platform/jack_opening.hpp"
#include "platform/jack_server_socket.hpp"

namespace zx4::platform {
namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

ServerRefusal stoppedWhileOpening(const std::string& serverName) {
  return {HardwareStatus::badDevice, "the JACK server " + quoted(serverName) + " stopped while ZX4's client opened"};
}

// Every port the server holds now, of every client.
std::size_t portsInUse(jack_client_t* client) {
  const char** ports = jack_get_ports(client, nullptr, nullptr, 0);
  std::size_t count = 0;
  while (ports != nullptr && ports[count] != nullptr) ++count;
  jack_free(ports);
  return count;
}

// The open waits for the library at most this long: the start fails, and
// the server's watch says why (jack_server_watch.hpp), while the open goes
// on and closes what it opens.
constexpr std::chrono::seconds kOpenWithin{10};

std::optional<jack_client_t*> openWithin(const std::string& serverName) {
  const auto opening = JackOpening::start("zx4", serverName);
  if (!opening) return nullptr;
  if (!opening->waitFor(kOpenWithin)) {
    opening->abandon();
    return std::nullopt;
  }
  return opening->take().value_or(nullptr);
}

}  // namespace

std::unique_ptr<JackUnitClient> JackUnitClient::open(const std::string& serverName, const Ports& ports, Cycle cycle,
                                                     void* context, std::uint32_t askedFrames,
                                                     ServerRefusal& refusal) {
  const auto opened = openWithin(serverName);
  if (!opened) {
    refusal = {HardwareStatus::badDevice, "the JACK library did not open ZX4's client of the JACK server " +
                                              quoted(serverName) + " within " +
                                              std::to_string(kOpenWithin.count()) + " s"};
    return nullptr;
  }
  jack_client_t* client = *opened;
  if (client == nullptr) {
    refusal = jackServerAnswers(serverName)
                  ? ServerRefusal{HardwareStatus::badDevice,
                                  "the JACK server " + quoted(serverName) + " did not accept ZX4's client"}
                  : stoppedWhileOpening(serverName);
    return nullptr;
  }
  std::unique_ptr<JackUnitClient> unit(new JackUnitClient(client, serverName, ports, cycle, context));
  // The plain callback: JACK 2 calls it when no informed one is set, and
  // PipeWire's JACK calls only it.
  jack_on_shutdown(client, &JackUnitClient::onShutdown, unit.get());
  if (auto refused = unit->registerPorts()) {
    refusal = std::move(*refused);
    return nullptr;
  }
  // Asked before the client runs, so that its first cycle runs at it.
  // What the graph runs is read from the cycles, as another client or
  // PipeWire's settings may force another size.
  if (askedFrames != 0) {
    if (jack_set_buffer_size(client, askedFrames) == 0) {
      unit->askedFrames_ = askedFrames;
    } else {
      Log::audio().warning("PipeWire's JACK server did not take the buffer size ZX4's client asked; it runs the "
                           "size the server chooses",
                           {{"server", serverName}, {"requested", askedFrames}});
    }
  }
  if (jack_set_process_callback(client, &JackUnitClient::process, unit.get()) != 0) {
    refusal = {HardwareStatus::unspecified,
               "the JACK server " + quoted(serverName) + " refused ZX4's process callback"};
    return nullptr;
  }
  unit->inputBuffers_.assign(unit->inputPorts_.size(), nullptr);
  unit->outputBuffers_.assign(unit->outputPorts_.size(), nullptr);
  return unit;
}

JackUnitClient::JackUnitClient(jack_client_t* client, std::string serverName, Ports ports, Cycle cycle,
                               void* context)
    : client_(client), serverName_(std::move(serverName)), ports_(std::move(ports)), cycle_(cycle),
      context_(context) {}

JackUnitClient::~JackUnitClient() { closeJackClient(client_); }

// JACK 2's libjack reads the server's frame timer from the engine control the
// server shares, which every cycle of the server moves; PipeWire's gives the
// position of this client's own last cycle.
std::optional<std::uint32_t> JackUnitClient::serverClock() const {
  if (pipeWireJackLibrary()) return std::nullopt;
  return jack_last_frame_time(client_);
}

// A server stopped by a signal still takes connections on its socket.
bool JackUnitClient::serverListens() const {
  if (serverProcess_ && processStopped(*serverProcess_)) return false;
  return jackServerAnswers(serverName_);
}

std::optional<ServerRefusal> JackUnitClient::registerPorts() {
  for (std::size_t i = 0; i < ports_.capture.size(); ++i) {
    if (auto refused = registerPort("in_" + std::to_string(i + 1), JackPortIsInput, inputPorts_)) return refused;
  }
  for (std::size_t i = 0; i < ports_.outputs; ++i) {
    if (auto refused = registerPort("out_" + std::to_string(i + 1), JackPortIsOutput, outputPorts_)) return refused;
  }
  return std::nullopt;
}

// A fresh client's port names are its own, so a port that a server still
// there refuses is one it has no room for: its port limit (jackd -p) counts
// every client's. A server that no longer answers, or lists no port at all,
// was stopping.
std::optional<ServerRefusal> JackUnitClient::registerPort(const std::string& name, unsigned long flags,
                                                          std::vector<jack_port_t*>& into) {
  jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
  if (port != nullptr) {
    into.push_back(port);
    return std::nullopt;
  }
  const std::size_t inUse = portsInUse(client_);
  if (inUse == 0 || !jackServerAnswers(serverName_)) return stoppedWhileOpening(serverName_);
  const std::size_t needed = ports_.capture.size() + ports_.outputs;
  const std::size_t registered = inputPorts_.size() + outputPorts_.size();
  return ServerRefusal{
      HardwareStatus::unspecified,
      "the JACK server " + quoted(serverName_) + " refused ZX4's port " +
          quoted(std::string(jack_get_client_name(client_)) + ":" + name) + " (" + std::to_string(registered + 1) +
          " of the " + std::to_string(needed) + " it needs) with " + std::to_string(inUse) +
          " ports in use: start the server with a higher port limit (jackd -p)"};
}

std::optional<ServerRefusal> JackUnitClient::activate() {
  if (jack_activate(client_) != 0) {
    return ServerRefusal{HardwareStatus::badDevice,
                         "the JACK server " + quoted(serverName_) + " refused to run ZX4's client"};
  }
  // Named, from here, so that its own CPU time can be told apart in /proc.
  pthread_setname_np(jack_client_thread_id(client_), kProcessThreadName);
  serverProcess_ = jackServerProcess(serverName_);
  awaitAskedSize();
  for (std::size_t i = 0; i < inputPorts_.size() && i < ports_.capture.size(); ++i) {
    connect(ports_.capture[i].c_str(), jack_port_name(inputPorts_[i]));
  }
  for (std::size_t i = 0; i < outputPorts_.size() && i < ports_.playback.size(); ++i) {
    connect(jack_port_name(outputPorts_[i]), ports_.playback[i].c_str());
  }
  // A server that stopped meanwhile may have answered the activation on its
  // way out; its client would serve no server.
  if (serverLeft() || !jackServerAnswers(serverName_)) return stoppedWhileOpening(serverName_);
  return std::nullopt;
}

// PipeWire changes the graph's size a cycle or more after the client that
// asked it runs. The ports are connected once it has, so that no link
// crosses the change: PipeWire 0.3.65 may stop running a graph whose size
// changes while a source is linked to a client. A graph that keeps another
// size (an operator's force) is connected after the bound all the same.
void JackUnitClient::awaitAskedSize() const {
  if (askedFrames_ == 0) return;
  const auto until = std::chrono::steady_clock::now() + kAskedSizeWithin;
  while (jack_get_buffer_size(client_) != askedFrames_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void JackUnitClient::connect(const char* from, const char* to) const {
  const int result = jack_connect(client_, from, to);
  // Already connected (by a session manager, say) is connected.
  if (result == 0 || result == EEXIST) return;
  Log::audio().warning("JACK server refused a connection; the channel stays unconnected",
                       {{"server", serverName_}, {"from", from}, {"to", to}, {"result", result}});
}

void JackUnitClient::onShutdown(void* self) {
  // As the watch's: the thread that tells of the shutdown ends by itself,
  // and a cancellation on its way out could leave the library's lock held.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  noteJackServerLost();
  static_cast<JackUnitClient*>(self)->serverLeft_.store(true, std::memory_order_release);
}

int JackUnitClient::process(jack_nframes_t frames, void* self) {
  auto& unit = *static_cast<JackUnitClient*>(self);
  runJackCallback([&] {
    // No converter stands between a server and its clients: a cycle at
    // another rate than the run's (PipeWire's clock.force-rate) would put
    // audio into takes whose headers say the run's rate. It plays silence
    // and reaches no take; the engine stops once the watch tells of the
    // change. Both libraries answer the rate from the client's own memory.
    const jack_nframes_t rate = jack_get_sample_rate(unit.client_);
    if (unit.rate_ == 0) unit.rate_ = rate;
    if (rate != unit.rate_) {
      for (jack_port_t* port : unit.outputPorts_) {
        std::memset(jack_port_get_buffer(port, frames), 0, frames * sizeof(float));
      }
      return;
    }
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
