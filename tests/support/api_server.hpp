#pragma once
// The real zx4 binary for route tests: a private network, a temporary HOME
// and its own debug log, plain requests, and a "/ws/levels" client that
// waits for the state messages a change pushes.
//
// Each test binary moves into a network namespace of its own, so its server
// binds port 8080 without meeting any other; where the system does not
// allow that, the tests skip (APIServerTest::SetUp).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/support/http_test_client.hpp"
#include "support/server_process.hpp"
#include "support/private_mounts.hpp"
#include "support/temporary_folder.hpp"

namespace zx4::test {

inline constexpr unsigned short kApiPort = 8080;

// Enters the private network the first time it is called in this process;
// false when the system does not allow it.
bool enterPrivateNetworkOnce();

// Polls `condition` every 50 ms until it holds; the limit only ends a test
// that would otherwise hang.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60));

// A "/ws/levels" connection whose full state has arrived, so every
// broadcast made from now on reaches it. Like a browser, it reads all the
// time (on a thread of its own, keeping the state messages in order): the
// server drops a client that takes nothing for a few seconds.
class LevelsClient {
 public:
  using StatePredicate = std::function<bool(const nlohmann::json&)>;

  LevelsClient();
  ~LevelsClient();
  LevelsClient(const LevelsClient&) = delete;
  LevelsClient& operator=(const LevelsClient&) = delete;

  // Opens the connection and reads the full state; false when either fails.
  bool open(std::chrono::seconds limit = std::chrono::seconds(30));

  // Reads messages until a "state" message that `accepts` takes (other
  // messages are passed over; `accepts` sees every state message, so it may
  // also record them). None when the connection ends or `limit` passes.
  std::optional<nlohmann::json> waitForState(const StatePredicate& accepts,
                                             std::chrono::seconds limit = std::chrono::seconds(30));

 private:
  void readAll();

  std::unique_ptr<WebSocketTestClient> socket_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<nlohmann::json> states_;  // received, not yet waited for
  bool ended_ = false;
};

// A state message carrying "event" `event` (and passing `also`, when given).
LevelsClient::StatePredicate stateEvent(std::string event, LevelsClient::StatePredicate also = {});

// A state message whose text contains `text`.
LevelsClient::StatePredicate stateContaining(std::string text);

// Reads state messages until the one `isMarker` takes (pushed by a request
// the test just made, which always pushes) and expects it to be the only
// message of its kind (`ofKind`) to arrive: everything pushed before the
// marker has arrived by then, so a route that pushed anything of that kind
// fails.
void expectOnlyMarkerPushed(LevelsClient& levels, const LevelsClient::StatePredicate& ofKind,
                            const LevelsClient::StatePredicate& isMarker);

class APIServer {
 public:
  struct Options {
    // Saves an audio configuration under HOME, so the engine starts at boot
    // on the built-in simulated interface.
    bool runEngine = true;
    // Extra "NAME=value" entries of the server's environment.
    std::vector<std::string> environment;
    // A program (and its arguments) that starts the binary, e.g. a
    // supervising script; none: the binary itself.
    std::vector<std::string> launcher = {};
  };

  // Where the server's HOME is made.
  enum class Home {
    // The system's temporary folder, on disk.
    onDisk,
    // A memory-backed file system of the test process's own (where it may
    // mount one), for the tests that bound the operator's time, whose
    // subject is the CPU and the answer turn: a write is answered once its
    // file is synced, and there that waits on no disk. A library preloaded
    // to slow every sync (a stand-in for a busy disk) is not handed on to
    // that server either.
    inMemory,
  };

  // Makes the temporary HOME (with its .zx4 folder); nothing runs yet, so a
  // test may write files there first.
  explicit APIServer(Home home = Home::onDisk);
  ~APIServer();
  APIServer(const APIServer&) = delete;
  APIServer& operator=(const APIServer&) = delete;

  const std::filesystem::path& home() const { return home_.path(); }

  // Starts zx4 and waits until it listens; false when it never does.
  bool start(const Options& options);
  bool start() { return start(Options{}); }
  ServerProcess& process() { return *process_; }
  // Ends the process (if it runs), e.g. before a folder it writes to goes.
  void stop() { process_.reset(); }

  // One request on a connection of its own.
  HTTPAnswer request(const std::string& method, const std::string& target, const std::string& body = "",
                     const Fields& fields = {});

  std::string debugLog() const;

  // Started under the supervising script (scripts/supervise): waits, within
  // `limit`, until the supervisor says for the `restarts`th time that the
  // process ended with the restart status, then until the new process
  // listens. False when the supervisor ended or the time ran out.
  bool awaitRestartBySupervisor(std::chrono::seconds limit = std::chrono::seconds(30), int restarts = 1);

 private:
  std::unique_ptr<SmallDisk> memory_;  // holds HOME when it is in memory
  TemporaryFolder home_;
  std::unique_ptr<ServerProcess> process_;
};

// Sent with these fields, a body goes chunked, without a declared length: a
// body over its route's limit is then read and dropped, where one declared
// over it is answered from the head.
inline const Fields kChunked{{"Transfer-Encoding", "chunked"}};

// The suite base: skips where no private network can be had, and gives each
// test a server of its own (not started).
class APIServerTest : public ::testing::Test {
 protected:
  explicit APIServerTest(APIServer::Home home = APIServer::Home::onDisk) : server_(home) {}

  void SetUp() override;

  APIServer server_;
};

// Sends a "/ws/levels" upgrade on a connected socket and reads the status of
// the answer (0 when none came); the socket is left open and nothing more is
// read from it.
int openLevelsUpgrade(int socketFd);

// No saved audio configuration: the engine does not start at boot.
inline const APIServer::Options kEngineStopped{.runEngine = false, .environment = {}};

}  // namespace zx4::test
