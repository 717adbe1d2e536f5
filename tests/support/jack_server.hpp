#pragma once
// A JACK 2 server of a test's own: the dummy driver under a name no other
// test uses, in a /dev/shm of the test process's own where it may have one
// (private_shm.hpp), started and awaited until a client can connect (a bounded
// wait), stopped or killed when the test says so and stopped when it ends.
// And a small client of it that plays a sine into a port and hears what
// another port plays.
//
// JACK 2 servers share one registry in /dev/shm with room for eight; a
// server that did not stop in order keeps its entry there (and its shared
// memory and files) until a server of the same name starts and stops. So a
// server that was killed or would not stop is started again and stopped when
// the test ends, and the files its name carries are removed. A server
// outlives no test process (it is stopped when the process that started it
// ends), and the first server of a process tidies after servers of test
// processes that are gone, by the names they carry ("zx4test-<pid>-").

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace zx4::test {

class JackServer {
 public:
  struct Options {
    unsigned rate = 48000;
    unsigned period = 256;
    unsigned capture = 8;
    unsigned playback = 8;
    // The server and its clients' process threads on the real-time
    // scheduler, as a production server runs; off, a loaded machine's other
    // work delays the cycles.
    bool realtime = false;
    // The most ports the server holds, of every client (jackd -p); 0: its
    // default.
    unsigned portMax = 0;
  };

  // Starts the server; ready() tells whether it answered.
  explicit JackServer(Options options);
  JackServer() : JackServer(Options{}) {}
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& name() const { return name_; }
  bool ready() const { return ready_; }
  // What the server wrote so far (for failure messages).
  std::string log() const;
  // SIGTERM (an orderly stop; SIGKILL when it does not end in time) or
  // SIGKILL, then waits for the process.
  void stop();
  void kill();
  // SIGSTOP and SIGCONT: a server frozen keeps its socket, which still
  // takes connections, but answers nothing until it is resumed.
  void freeze();
  void resume();
  // Starts it again under the same name.
  bool restart();

 private:
  // A server under a name given (to tidy after it).
  JackServer(Options options, std::string name);
  static void tidyAfterGoneProcesses();
  bool launch();
  void end(int signalNumber);

  Options options_;
  std::string name_;
  std::string logFile_;
  pid_t pid_ = -1;
  bool ready_ = false;
  // It ended without its orderly stop: its registry entry is still taken.
  bool leftEntry_ = false;
};

// Where a sine of that frequency breaks: each sample of a sine is 2cos(w)
// times the one before, less the one before that; a gap or a repeated block
// breaks that. Breaks closer than a millisecond count once.
std::size_t sineBreaks(const std::vector<double>& samples, double frequency, double rate);

// Waits (bounded) until a client of the named server can be opened.
bool waitForJackServer(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(20));

class JackTestClient {
 public:
  explicit JackTestClient(const std::string& serverName);
  ~JackTestClient();
  JackTestClient(const JackTestClient&) = delete;
  JackTestClient& operator=(const JackTestClient&) = delete;

  bool connected() const { return client_ != nullptr; }
  jack_client_t* client() const { return client_; }
  // The first port whose full name matches the regular expression, or "".
  std::string findPort(const std::string& pattern) const;
  // Plays a sine into `port` from now on.
  bool playSine(const std::string& port, double frequency, float amplitude);
  // Hears what `port` plays from now on.
  bool listen(const std::string& port);
  // Everything heard since the last call.
  std::vector<float> heard();
  // Xruns the server reported since the client opened: a cycle it cut
  // short, where any client's audio may break.
  int xruns() const { return xruns_.load(); }
  // Waits (bounded) until the server has reported at least `count` xruns:
  // a cycle's audio may break before its xrun's report arrives.
  bool waitForXruns(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) const;
  // The next cycle takes `late` longer than the server allows.
  void overrunOnce(std::chrono::milliseconds late) { overrun_.store(late.count()); }
  // Its cycle is in that overrun now.
  bool overrunning() const { return overrunning_.load(); }

 private:
  static int process(jack_nframes_t frames, void* self);

  jack_client_t* client_ = nullptr;
  jack_port_t* sinePort_ = nullptr;
  jack_port_t* earPort_ = nullptr;
  jack_ringbuffer_t* heard_ = nullptr;
  double phaseStep_ = 0.0;
  double phase_ = 0.0;
  float amplitude_ = 0.0f;
  std::atomic<bool> playing_{false};
  std::atomic<bool> hearing_{false};
  std::atomic<long> overrun_{0};
  std::atomic<bool> overrunning_{false};
  std::atomic<int> xruns_{0};
};

}  // namespace zx4::test
