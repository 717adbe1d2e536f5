// An output unit that opens its client of a JACK server right after another
// client of the server has left, while the watch's client of the same
// process has not yet handled that client's coming and going: run with
// slow_jack_notify preloaded, which holds the watch's handler of the other
// client joining (and sends SIGUSR1 as it begins). It watches the server,
// writes "armed" to the first file, and once the other client has joined and
// the second file exists (the test writes it when that client has left),
// starts a unit on the server and counts the unit's cycles.
//
// Usage: jack_open_after_leave <server name> <armed file> <left file>
// Exit: 0 when the unit ran cycles; 3 when it ran none within 20 s; 4 when
// no client joined, or none left, within 60 s; 5 when the unit did not
// start; 2 on bad arguments, a missing preload or no server listed.

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/audio_hardware.hpp"
#include "platform/jack_server_watch.hpp"
#include "platform/output_unit.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zx4::platform;

std::atomic<bool> joined{false};
std::atomic<long> cycles{0};

void onJoin(int) { joined.store(true); }

template <typename Function>
Function preloaded(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Status countCycle(void*, RenderFlags*, const TimeStamp*, std::uint32_t, std::uint32_t, BufferList*) {
  cycles.fetch_add(1);
  return kStatusOk;
}

bool startUnit(OutputUnit& unit, ObjectID device) {
  if (unit.setProperty(UnitProperty::currentDevice, UnitScope::global, 0, device) != kStatusOk ||
      unit.setProperty(UnitProperty::setRenderCallback, UnitScope::input, kOutputElement,
                       RenderCallbackStruct{&countCycle, nullptr}) != kStatusOk ||
      unit.initialize() != kStatusOk) {
    return false;
  }
  const Status status = unit.start();
  if (status != kStatusOk) std::cerr << "start: " << status << " " << unit.startRefusal() << "\n";
  return status == kStatusOk;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arm = preloaded<void (*)()>("zx4_slow_jack_notify_arm");
  const auto disarm = preloaded<void (*)()>("zx4_slow_jack_notify_disarm");
  if (argc != 4 || arm == nullptr || disarm == nullptr) return 2;
  ::signal(SIGUSR1, &onJoin);
  const std::string server = argv[1];
  auto hardware = std::make_shared<AudioHardware>(DeviceSetSpec{});
  watchJackServer(*hardware, server, 30s);
  const ObjectID device = hardware->deviceWithUID("jack:" + server);
  if (device == kUnknownObject) return 2;

  arm();
  std::ofstream(argv[2]) << "armed\n";
  if (!waitUntil([] { return joined.load(); }, 60s)) return 4;
  // The handler of the join goes on, slowed; nothing else is.
  disarm();
  if (!waitUntil([&] { return std::filesystem::exists(argv[3]); }, 60s)) return 4;

  OutputUnit unit(hardware);
  if (!startUnit(unit, device)) return 5;
  const bool ran = waitUntil([] { return cycles.load() > 10; }, 20s);
  unit.stop();
  return ran ? 0 : 3;
}
