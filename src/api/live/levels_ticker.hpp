#pragma once
// The one clock of every "/ws/levels" client. Thirty times a second, on a
// fixed deadline that the work of a tick does not push back, it takes one
// metering snapshot and, for each set of equal metering settings, runs one
// processor over it and serialises one message that every client with those
// settings is sent. Every third frame of a client is followed by the log
// records appended since its previous batch, serialised once per tick for
// clients that had read up to the same record.
//
// Control strand only. The loop runs while there are clients; a client whose
// connection refuses a frame (closing, or dropped for falling behind) leaves.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "common/logging/log_buffer.hpp"
#include "engine/status/metering_processor.hpp"
#include "engine/status/metering_snapshot.hpp"
#include "server/websocket_connection.hpp"

namespace zx4 {

class LevelsTicker : public std::enable_shared_from_this<LevelsTicker> {
 public:
  static constexpr std::chrono::nanoseconds kInterval{1'000'000'000 / 30};
  static constexpr std::size_t kLogBatchLimit = 20;

  // The engine's meters as they stand (StatusService::getMeteringSnapshot).
  using SnapshotSource = std::function<MeteringSnapshot()>;

  LevelsTicker(SnapshotSource snapshots, LogBuffer& logBuffer, std::chrono::nanoseconds interval = kInterval);

  // The client is sent frames from the next tick on, and log records
  // appended from now on. Returns its id for leave().
  std::uint64_t join(const asio::any_io_executor& executor, std::shared_ptr<WebSocketConnection> connection,
                     MeteringConfig settings = {});
  void leave(std::uint64_t id);

  std::size_t clientCount() const { return clients_.size(); }

 private:
  struct Client {
    std::shared_ptr<WebSocketConnection> connection;
    std::uint64_t group = 0;
    std::uint64_t frames = 0;
    std::uint64_t lastLogId = 0;
  };
  struct Group {
    MeteringConfig settings;
    MeteringProcessor processor;
    std::size_t members = 0;
  };

  // A log batch serialised this tick: what clients that had read up to the
  // same record are sent, and the record they have then read up to.
  struct Batch {
    std::shared_ptr<const std::string> message;  // null: nothing new
    std::uint64_t lastId = 0;
  };

  static asio::awaitable<void> run(std::shared_ptr<LevelsTicker> self);
  void tick();
  std::map<std::uint64_t, std::shared_ptr<const std::string>> serialiseFrames();
  std::uint64_t groupFor(const MeteringConfig& settings);
  // False when the connection refused the batch.
  bool sendLogs(Client& client, std::map<std::uint64_t, Batch>& batches);

  SnapshotSource snapshots_;
  LogBuffer& logBuffer_;
  std::chrono::nanoseconds interval_;
  std::map<std::uint64_t, Client> clients_;
  std::map<std::uint64_t, Group> groups_;
  std::uint64_t nextId_ = 1;
  std::uint64_t nextGroupId_ = 1;
  bool running_ = false;
};

}  // namespace zx4
