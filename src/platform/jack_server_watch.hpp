#pragma once
// Follows one JACK server for the hardware layer, on a thread of its own:
// while the server runs, a client of it ("zx4-watch") is kept open and the
// server is listed as a device (jack_server_device.hpp); ports appearing or
// going, rate and buffer-size changes update that device, xruns become its
// processor-overload notices, and the server's shutdown kills the device and
// takes it off the list. While no server answers, the thread looks again
// four times a second; looking never starts a server, and never calls libjack
// while the server's socket accepts nothing (jack_server_socket.hpp).
//
// JACK's callbacks only write one byte into a pipe (async-signal-safe, as
// the shutdown callback must be); the thread turns the bytes into hardware
// changes, so no callback ever takes the hardware's lock.
//
// Opening a client can wait forever (jack_opening.hpp): the open runs on a
// thread of its own and tells the watch when it returns; the watch meanwhile
// serves its pipe, and the server is listed as soon as the open returns. An
// open the watch no longer wants (it was stopped) closes what it opened. Whenever an open or a close of a client of the server
// (the watch's, or an output unit's) has been under way for `stalledAfter`
// while the server answers, the watch says so once, in the log and in the
// hardware's stalled servers, until the call returns. An open that fails
// while the server answers is a refusal: the first is said in the log and
// in the hardware's report, later ones are counted (a log line at the 10th,
// 100th, ...), and the report is taken back once an open succeeds or the
// server no longer answers. Looks go on meanwhile.
//
// While an output unit's client opens, the watch steps aside: it closes its
// own client and opens it again once the unit's has opened, so that the
// unit's client opens alone in the process (jack_client.hpp tells why). The
// server stays listed meanwhile; one gone by then is taken off the list.

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/hal_types.hpp"
#include "platform/jack_calls.hpp"
#include "platform/jack_opening.hpp"
#include "platform/jack_server_device.hpp"
#include "platform/server_link.hpp"

namespace zx4::platform {

class AudioHardware;

class JackServerWatch : public ServerLink, public ServerWatch, public std::enable_shared_from_this<JackServerWatch> {
 public:
  // A look without a server is a connect to its socket: cheap enough to
  // list a server that comes up within a fraction of a second.
  static constexpr std::chrono::milliseconds kLookAgainEvery{250};
  // How long stop() waits for the thread before leaving it behind.
  static constexpr std::chrono::milliseconds kStopWithin{1000};
  // How long an open or a close may take before the watch says that the
  // library does not answer.
  static constexpr std::chrono::milliseconds kStalledAfter{10000};
  // How long an output unit's open waits for the process to hold no other
  // client before it opens all the same.
  static constexpr std::chrono::milliseconds kAloneWithin{5000};

  // `hardware` owns the watch and stops it before it goes; the watch's
  // thread does not touch it after stop() returns.
  JackServerWatch(AudioHardware& hardware, std::string serverName,
                  std::chrono::milliseconds stalledAfter = kStalledAfter);
  ~JackServerWatch() override;
  JackServerWatch(const JackServerWatch&) = delete;
  JackServerWatch& operator=(const JackServerWatch&) = delete;

  // Starts following the server. Waits at most `firstLook` for the first
  // look, so that a server already running is listed before the caller goes
  // on; with no server the look ends at once.
  void start(std::chrono::milliseconds firstLook) override;
  // Closes the client; the device stays as it is. Idempotent. Returns
  // within kStopWithin: a thread still waiting in the library then is left
  // to end by itself (and closes the client when it does). An open under
  // way closes what it opens.
  void stop() override;

  const std::string& serverName() const override { return serverName_; }
  // JACK 2 takes the size at once, from any client. PipeWire's JACK makes
  // it the forced size of the graph while the asking client runs: that
  // client is the engine's, not the watch's, which steps aside and whose
  // forcing would outlive the run.
  Status writeBufferFrameSize(std::uint32_t frames, bool& runsNow) override;
  std::unique_ptr<ServerUnitClient> openUnitClient(const ServerUnitClient::Ports& ports, ServerUnitClient::Cycle cycle,
                                                   void* context, ServerRefusal& refusal) override;

 private:
  enum Event : char {
    ports = 'p',
    rate = 'r',
    size = 'b',
    xrun = 'x',
    shutDown = 's',
    quit = 'q',
    opened = 'o',  // the open under way returned
    calls = 'c',   // an open or a close of a client of the server began or ended
    aside = 'a',   // a step aside was asked for, or has ended
  };

  // Asks the watch thread to close its client and open none until
  // comeBack(); waits at most until `deadline` for it to have done so.
  void stepAside(std::chrono::steady_clock::time_point deadline);
  void comeBack();
  // Watch thread: closes the client, or opens it again, as asked.
  void followAside();

  void run();
  // Serves what the pipe holds; false once the thread is to end.
  bool serveEvents();
  // Due every kLookAgainEvery while the server is not listed or a call of
  // its clients is under way.
  void lookAgain();
  // Opens a client when the server answers; false when it does not.
  bool look();
  void beginOpening();
  // Lists the server on the client the open returned; false without one.
  bool finishOpening();
  // Counts an open the running server refused, or ends the count.
  void noteOpening(bool connected);
  void endRefusals(const char* how);
  // The stall said, else the refusals, else nothing, in the hardware.
  void showTrouble();
  void abandonOpening();
  bool connect(jack_client_t* client);
  void watchForStall();
  int pollTimeout() const;
  void refresh();
  // Both answer whether a quit was among the events dropped.
  bool lose();
  // Takes the server off the list.
  void dropDevice();
  bool drainEvents();
  void closeClient();
  void closePipe();
  // Runs `change` on the hardware unless stop() has let go of it.
  template <typename Change>
  void changeHardware(Change&& change);
  bool leftBehind();
  // Called on libjack's threads: not noexcept, so that a cancellation
  // taking effect on the way back may unwind through it (jack_client.hpp).
  void post(Event event);

  static void onPortRegistration(jack_port_id_t, int, void* self);
  static int onSampleRate(jack_nframes_t, void* self);
  static int onBufferSize(jack_nframes_t, void* self);
  static int onXrun(void* self);
  static void onShutdown(jack_status_t, const char*, void* self);

  // Null once stop() left the thread behind: the hardware may be gone.
  std::mutex hardwareMutex_;
  AudioHardware* hardware_;
  const std::string serverName_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::future<void> threadEnded_;

  // The client: replaced only by the watch thread, under the mutex; a
  // buffer-size write holds the mutex while it waits for the server.
  std::mutex clientMutex_;
  jack_client_t* client_ = nullptr;
  // The size the next output unit's client asks as it opens (0: none).
  std::atomic<std::uint32_t> unitClientFrames_{0};

  // Watch thread only.
  ObjectID device_ = kUnknownObject;
  bool connected_ = false;
  std::shared_ptr<JackOpening> opening_;
  std::optional<JackCallRecord> stall_;
  unsigned refusals_ = 0;  // opens in a row the running server refused
  std::optional<pid_t> serverProcess_;  // as the client connected, when the kernel tells it
  const std::chrono::milliseconds stalledAfter_;
  std::uint64_t callsSubscription_ = 0;
  std::chrono::steady_clock::time_point nextLook_;

  // Step-aside requests (any thread) and whether the watch thread has
  // stepped aside (written by it, under the mutex).
  std::mutex asideMutex_;
  std::condition_variable asideChanged_;
  int asideWanted_ = 0;
  bool aside_ = false;

  std::mutex lookMutex_;
  std::condition_variable lookDone_;
  bool looked_ = false;
};

// Follows the named JACK server from now on.
void watchJackServer(AudioHardware& hardware, const std::string& serverName, std::chrono::milliseconds firstLook,
                     std::chrono::milliseconds stalledAfter = JackServerWatch::kStalledAfter);

}  // namespace zx4::platform
