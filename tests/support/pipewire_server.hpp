#pragma once
// A PipeWire of a test's own, as a Debian desktop runs it but private: its
// runtime folder (where its socket is), configuration and state in a scratch
// folder of the test's, with a stand-in interface that PipeWire's JACK shows
// as a sound card: a test tone (a full-scale 440 Hz sine on two channels)
// whose capture ports are flagged physical. The graph runs on PipeWire's own
// dummy driver, which drives clients without a session manager, so none is
// started. Started and awaited until it answers (a bounded wait), stopped or
// killed when the test says so, stopped when it ends; it outlives no test
// process.
//
// A JACK client runs on it through PipeWire's libjack, which stands in for
// JACK's under the same name: clientEnvironment() names its folder first in
// the library path, as pw-jack does, and the server's runtime folder.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temporary_folder.hpp"

namespace zx4::test {

class PipeWireServer {
 public:
  static constexpr double kToneHz = 440.0;
  static constexpr unsigned kToneChannels = 2;

  // Starts the server; ready() tells whether it answered.
  PipeWireServer();
  ~PipeWireServer();
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  // Whether the packages are installed (scripts/setup installs them).
  static bool installed();

  bool ready() const { return ready_; }
  // What the server wrote so far (for failure messages).
  std::string log() const;
  // "NAME=value" entries a JACK client of this server runs with.
  std::vector<std::string> clientEnvironment() const;
  // SIGTERM (SIGKILL when it does not end in time) or SIGKILL, then waits
  // for the process.
  void stop();
  void kill();
  // SIGSTOP: the server's socket still takes connections, but it answers
  // nothing and runs no cycle until it is resumed (SIGCONT).
  void freeze();
  void resume();
  // Starts it again with the same folders.
  bool restart();
  // Runs the graph at `rate` from now on (0: at the server's own rate), as
  // an operator does with pw-metadata; false when the server refused.
  bool forceRate(unsigned rate);
  // Runs the graph at `frames` a cycle from now on (0: at the size its
  // clients ask), as an operator does with pw-metadata.
  bool forceQuantum(unsigned frames);
  // Ends the link between two ports ("node:port"), as a patchbay does.
  bool disconnect(const std::string& output, const std::string& input);

 private:
  bool launch();
  void end(int signalNumber);
  bool answers() const;
  // Where PipeWire's libjack is, or "" without it.
  static std::string jackLibraryFolder();
  std::vector<std::string> serverEnvironment() const;
  bool setClock(const std::string& key, unsigned value);

  TemporaryFolder folder_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace zx4::test
