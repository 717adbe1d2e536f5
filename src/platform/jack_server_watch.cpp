#include "platform/jack_server_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/logging/log.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/jack_client.hpp"
#include "platform/jack_opening.hpp"
#include "platform/jack_server_device.hpp"
#include "platform/jack_server_shutdown.hpp"
#include "platform/jack_server_socket.hpp"
#include "platform/jack_server_stall.hpp"

namespace zx4::platform {
namespace {

bool powerOfTen(unsigned count) {
  while (count % 10 == 0) count /= 10;
  return count == 1;
}

}  // namespace

JackServerWatch::JackServerWatch(AudioHardware& hardware, std::string serverName,
                                 std::chrono::milliseconds stalledAfter)
    : hardware_(&hardware), serverName_(std::move(serverName)), stalledAfter_(stalledAfter) {}

JackServerWatch::~JackServerWatch() {
  if (!leftBehind()) {
    stop();
    return;
  }
  // The thread stop() left behind held the last reference: it has ended.
  closeClient();
  closePipe();
}

template <typename Change>
void JackServerWatch::changeHardware(Change&& change) {
  std::lock_guard lock(hardwareMutex_);
  if (hardware_ != nullptr) change(*hardware_);
}

bool JackServerWatch::leftBehind() {
  std::lock_guard lock(hardwareMutex_);
  return hardware_ == nullptr;
}

void JackServerWatch::start(std::chrono::milliseconds firstLook) {
  if (thread_.joinable() || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  callsSubscription_ = wakeOnJackCalls(serverName_, wake_[1], Event::calls);
  // The thread keeps the watch alive while it runs (a stop may leave it
  // behind) and lets go as it ends: the task's state outlives the thread in
  // threadEnded_, which the watch holds, and a reference kept there would
  // keep the watch forever.
  std::packaged_task<void()> task([self = shared_from_this()]() mutable {
    self->run();
    self.reset();
  });
  threadEnded_ = task.get_future();
  thread_ = std::thread(std::move(task));
  std::unique_lock lock(lookMutex_);
  lookDone_.wait_for(lock, firstLook, [this] { return looked_; });
}

void JackServerWatch::stop() {
  if (leftBehind()) return;  // the thread still uses its pipe and client
  if (thread_.joinable()) {
    post(Event::quit);
    if (threadEnded_.wait_for(kStopWithin) != std::future_status::ready) {
      // The thread keeps its pipe and its client until it ends.
      {
        std::lock_guard lock(hardwareMutex_);
        hardware_ = nullptr;
      }
      thread_.detach();
      return;
    }
    thread_.join();
  }
  closeClient();
  closePipe();
  // A step aside asked from now on finds the watch without a client.
  {
    std::lock_guard lock(asideMutex_);
    aside_ = true;
  }
  asideChanged_.notify_all();
}

void JackServerWatch::closePipe() {
  stopWakingOnJackCalls(callsSubscription_);
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void JackServerWatch::post(Event event) {
  runJackCallback([&] {
    const char byte = event;
    // A full pipe already holds events enough to wake the thread.
    [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
  });
}

void JackServerWatch::onPortRegistration(jack_port_id_t, int, void* self) {
  static_cast<JackServerWatch*>(self)->post(Event::ports);
}

int JackServerWatch::onSampleRate(jack_nframes_t, void* self) {
  static_cast<JackServerWatch*>(self)->post(Event::rate);
  return 0;
}

int JackServerWatch::onBufferSize(jack_nframes_t, void* self) {
  static_cast<JackServerWatch*>(self)->post(Event::size);
  return 0;
}

int JackServerWatch::onXrun(void* self) {
  static_cast<JackServerWatch*>(self)->post(Event::xrun);
  return 0;
}

void JackServerWatch::onShutdown(jack_status_t, const char*, void* self) {
  // The library's thread that tells of the shutdown ends by itself after
  // this; cancelled on its way out (by the close that follows), it could
  // leave a lock of the library held and the close waiting on it forever.
  // So it is not cancelled from here on: the close waits for it to end.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  noteJackServerLost();
  static_cast<JackServerWatch*>(self)->post(Event::shutDown);
}

void JackServerWatch::run() {
  // The first look ends at once without a server, else when the open returns.
  if (!look()) {
    std::lock_guard lock(lookMutex_);
    looked_ = true;
  }
  lookDone_.notify_all();
  nextLook_ = std::chrono::steady_clock::now() + kLookAgainEvery;
  for (;;) {
    pollfd wake{wake_[0], POLLIN, 0};
    const int ready = ::poll(&wake, 1, pollTimeout());
    if (ready < 0) continue;  // interrupted
    if (ready > 0 && !serveEvents()) return;
    // Due whatever the pipe brought: events coming more often than the
    // looks must not put them off.
    if (std::chrono::steady_clock::now() >= nextLook_) lookAgain();
  }
}

void JackServerWatch::lookAgain() {
  nextLook_ = std::chrono::steady_clock::now() + kLookAgainEvery;
  // An `opened` lost to a full pipe is found here.
  if (opening_) connected_ = finishOpening();
  watchForStall();
  followAside();
  if (!connected_ && !opening_ && !aside_) look();
}

bool JackServerWatch::serveEvents() {
  std::array<char, 256> events{};
  const auto count = ::read(wake_[0], events.data(), events.size());
  bool changed = false;
  bool lost = false;
  bool opened = false;
  unsigned xruns = 0;
  for (ssize_t i = 0; i < count; ++i) {
    switch (events[static_cast<std::size_t>(i)]) {
      case Event::quit: abandonOpening(); return false;
      case Event::shutDown: lost = true; break;
      case Event::xrun: ++xruns; break;
      case Event::opened: opened = true; break;
      case Event::calls:
      case Event::aside: break;
      default: changed = true; break;
    }
  }
  if (opened && opening_) connected_ = finishOpening();
  watchForStall();
  followAside();
  if (!connected_) return true;
  changeHardware([&](AudioHardware& hardware) {
    for (unsigned i = 0; i < xruns; ++i) hardware.signalProcessorOverload(device_);
  });
  if (lost) {
    if (lose()) {
      abandonOpening();
      return false;
    }
    connected_ = false;
  } else if (changed) {
    refresh();
  }
  return true;
}

// While the server is not listed or a call of its clients is under way, the
// next look is due at nextLook_: it looks for the server, and for a call
// that has waited too long.
int JackServerWatch::pollTimeout() const {
  if (connected_ && !oldestJackCall(serverName_)) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextLook_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

bool JackServerWatch::look() {
  if (jackClientOfALostServerHeld()) return false;  // the open would free that client
  if (!jackServerAnswers(serverName_)) {
    endRefusals("no longer answers");
    return false;
  }
  beginOpening();
  return opening_ != nullptr;
}

// The opening writes `opened` into the pipe as it returns; once abandoned
// it no longer does, so the pipe may close.
void JackServerWatch::beginOpening() {
  const int wakeFd = wake_[1];
  opening_ = JackOpening::start("zx4-watch", serverName_, [wakeFd] {
    const char byte = Event::opened;
    [[maybe_unused]] const auto written = ::write(wakeFd, &byte, 1);
  });
}

bool JackServerWatch::finishOpening() {
  const auto client = opening_->take();
  if (!client) return connected_;  // still under way
  opening_.reset();
  const bool connected = *client != nullptr && connect(*client);
  noteOpening(connected);
  // Listed before a step aside, the server is gone since.
  if (!connected && device_ != kUnknownObject) dropDevice();
  {
    std::lock_guard lock(lookMutex_);
    looked_ = true;
  }
  lookDone_.notify_all();
  return connected;
}

void JackServerWatch::noteOpening(bool connected) {
  if (connected) {
    endRefusals("accepted ZX4's client");
    return;
  }
  if (jackClientOfALostServerHeld()) return;  // not tried: not a refusal
  if (!jackServerAnswers(serverName_)) {
    endRefusals("no longer answers");
    return;
  }
  ++refusals_;
  if (refusals_ == 1) {
    Log::audio().warning(jackServerRefusal(serverName_).sentence, {{"server", serverName_}});
    showTrouble();
    return;
  }
  if (powerOfTen(refusals_)) {
    Log::audio().warning("The JACK server still refuses ZX4's client",
                         {{"server", serverName_}, {"refusals", refusals_}});
  }
}

void JackServerWatch::endRefusals(const char* how) {
  if (refusals_ == 0) return;
  Log::audio().notice(std::string("The JACK server ") + how + " after refusing ZX4's client",
                      {{"server", serverName_}, {"refusals", refusals_}});
  refusals_ = 0;
  showTrouble();
}

// The hardware holds one report a server: a stall said stands over the
// refusals, which show again once the stall is taken back.
void JackServerWatch::showTrouble() {
  if (stall_) return;
  changeHardware([&](AudioHardware& hardware) {
    if (refusals_ > 0) {
      hardware.reportServerStall(jackServerRefusal(serverName_));
    } else {
      hardware.clearServerStall(jackDeviceUID(serverName_));
    }
  });
}

void JackServerWatch::abandonOpening() {
  if (!opening_) return;
  opening_->abandon();
  opening_.reset();
}

bool JackServerWatch::connect(jack_client_t* client) {
  jack_set_port_registration_callback(client, &JackServerWatch::onPortRegistration, this);
  jack_set_sample_rate_callback(client, &JackServerWatch::onSampleRate, this);
  jack_set_buffer_size_callback(client, &JackServerWatch::onBufferSize, this);
  jack_set_xrun_callback(client, &JackServerWatch::onXrun, this);
  onServerShutdown<&JackServerWatch::onShutdown>(client, this);
  if (jack_activate(client) != 0) {
    closeJackClient(client);
    return false;
  }
  {
    std::lock_guard lock(clientMutex_);
    client_ = client;
  }
  serverProcess_ = jackServerProcess(serverName_);
  const DeviceSpec served = jackDeviceSpec(serverName_, readJackServerState(client));
  changeHardware([&](AudioHardware& hardware) {
    // Still listed when the client opens again after a step aside.
    if (device_ == kUnknownObject) {
      device_ = hardware.addServerDevice(served, shared_from_this());
    } else {
      hardware.updateServerDevice(device_, served);
    }
  });
  return true;
}

void JackServerWatch::stepAside(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(asideMutex_);
    ++asideWanted_;
  }
  post(Event::aside);
  std::unique_lock lock(asideMutex_);
  asideChanged_.wait_until(lock, deadline, [this] { return aside_; });
}

void JackServerWatch::comeBack() {
  {
    std::lock_guard lock(asideMutex_);
    --asideWanted_;
  }
  post(Event::aside);
}

// Stepping aside keeps the server listed; coming back opens the client again
// (listing the server anew) or, when the server no longer answers, takes it
// off the list.
void JackServerWatch::followAside() {
  bool wanted = false;
  {
    std::lock_guard lock(asideMutex_);
    wanted = asideWanted_ > 0;
  }
  if (wanted == aside_) return;
  if (wanted) {
    abandonOpening();
    closeClient();
  }
  {
    std::lock_guard lock(asideMutex_);
    aside_ = wanted;
  }
  asideChanged_.notify_all();
  if (!wanted && !look() && connected_) {
    dropDevice();
    connected_ = false;
  }
}

// Said once a call has waited stalledAfter_ while the server answers, and
// taken back once that call returned.
void JackServerWatch::watchForStall() {
  const auto oldest = oldestJackCall(serverName_);
  const auto now = std::chrono::steady_clock::now();
  const auto waited = [&](const JackCallRecord& call) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - call.since);
  };
  if (!stall_) {
    if (!oldest || now - oldest->since < stalledAfter_ || !jackServerAnswers(serverName_)) return;
    stall_ = *oldest;
    const bool stopped = serverProcess_ && processStopped(*serverProcess_);
    const ServerStall stall = jackServerStall(serverName_, oldest->kind, waited(*oldest), stopped);
    Log::audio().warning(stall.sentence, {{"server", serverName_},
                                          {"call", jackCallText(oldest->kind)},
                                          {"waitedSeconds", waited(*oldest).count()}});
    changeHardware([&](AudioHardware& hardware) { hardware.reportServerStall(stall); });
    return;
  }
  // The call reported (or an older one) is still under way.
  if (oldest && oldest->since <= stall_->since) return;
  Log::audio().notice("The JACK library answered again", {{"server", serverName_},
                                                          {"call", jackCallText(stall_->kind)},
                                                          {"waitedSeconds", waited(*stall_).count()}});
  stall_.reset();
  showTrouble();
}

void JackServerWatch::refresh() {
  if (client_ == nullptr) return;  // stepped aside
  const DeviceSpec served = jackDeviceSpec(serverName_, readJackServerState(client_));
  changeHardware([&](AudioHardware& hardware) { hardware.updateServerDevice(device_, served); });
}

bool JackServerWatch::lose() {
  // The device dies first, so whoever runs on it hears of it at once.
  dropDevice();
  closeClient();
  return drainEvents();
}

void JackServerWatch::dropDevice() {
  changeHardware([&](AudioHardware& hardware) { hardware.loseServerDevice(device_); });
  device_ = kUnknownObject;
}

void JackServerWatch::closeClient() {
  jack_client_t* client = nullptr;
  {
    std::lock_guard lock(clientMutex_);
    client = std::exchange(client_, nullptr);
  }
  closeJackClient(client);
}

bool JackServerWatch::drainEvents() {
  std::array<char, 256> events{};
  bool quit = false;
  for (ssize_t count = 0; (count = ::read(wake_[0], events.data(), events.size())) > 0;) {
    for (ssize_t i = 0; i < count; ++i) quit = quit || events[static_cast<std::size_t>(i)] == Event::quit;
  }
  return quit;
}

Status JackServerWatch::writeBufferFrameSize(std::uint32_t frames, bool& runsNow) {
  std::lock_guard lock(clientMutex_);
  if (client_ == nullptr) return HardwareStatus::badDevice;
  if (pipeWireJackLibrary()) {
    unitClientFrames_.store(frames, std::memory_order_relaxed);
    runsNow = false;
    return kStatusOk;
  }
  if (jack_set_buffer_size(client_, frames) != 0 || jack_get_buffer_size(client_) != frames) {
    return HardwareStatus::illegalOperation;
  }
  runsNow = true;
  return kStatusOk;
}

}  // namespace zx4::platform
