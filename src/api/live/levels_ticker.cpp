/*
 * Feeds the connected clients from a single loop. join() files a client under a group of equal
 * settings and starts the loop if none is running; run() then calls tick() until no client is
 * left. Each tick serialises one frame per group, queues it to the members and lets sendLogs() add
 * log records on some frames. Clients that refuse a message are removed through leave() at the end
 * of the tick.
 */
#include "api/live/levels_ticker.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "api/serializers/log_serializer.hpp"
#include "common/runtime/runtime.hpp"
#include "engine/status/levels_json.hpp"

namespace zx4 {
namespace {

// Only the pointer is copied, so the clients of a group share one text.
bool queue(WebSocketConnection& connection, const std::shared_ptr<const std::string>& message) {
  return connection.offer(WebSocketMessage{WebSocketMessage::Kind::text, message});
}

}  // namespace

LevelsTicker::LevelsTicker(SnapshotSource snapshots, LogBuffer& logBuffer, std::chrono::nanoseconds interval)
    : snapshots_(std::move(snapshots)), logBuffer_(logBuffer), interval_(interval) {}

std::uint64_t LevelsTicker::join(const asio::any_io_executor& executor,
                                 std::shared_ptr<WebSocketConnection> connection, MeteringConfig settings) {
  const std::uint64_t id = nextId_++;
  const std::uint64_t group = groupFor(settings);
  // groupFor() may just have made this group with no members; leave() takes the count down again.
  ++groups_.at(group).members;
  clients_[id] = Client{std::move(connection), group, 0, logBuffer_.lastId()};
  // If the last client leaves and another joins before the timer fires, the old loop is still
  // running and serves the newcomer, so no second loop starts.
  if (!running_) {
    running_ = true;
    spawnDetached(executor, run(shared_from_this()), "levels ticker");
  }
  return id;
}

void LevelsTicker::leave(std::uint64_t id) {
  const auto found = clients_.find(id);
  // A client dropped by tick() is already gone when its channel calls leave(), so an unknown id is
  // ignored.
  if (found == clients_.end()) return;
  const auto group = groups_.find(found->second.group);
  // The last member takes the group and its processor away, so no frames are serialised for
  // settings nobody uses.
  if (group != groups_.end() && --group->second.members == 0) groups_.erase(group);
  clients_.erase(found);
}

std::uint64_t LevelsTicker::groupFor(const MeteringConfig& settings) {
  for (auto& [id, group] : groups_) {
    if (group.settings == settings) return id;
  }
  const std::uint64_t id = nextGroupId_++;
  groups_.emplace(id, Group{settings, MeteringProcessor(settings), 0});
  return id;
}

// A fixed deadline: the work of a tick does not push the next one back.
asio::awaitable<void> LevelsTicker::run(std::shared_ptr<LevelsTicker> self) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = asio::steady_timer::clock_type::now();
  while (!self->clients_.empty()) {
    self->tick();
    deadline += self->interval_;
    // A tick that ran late is followed by the next one due, at once if need
    // be; more than a whole interval behind, the clock restarts from now
    // rather than sending a burst.
    const auto now = asio::steady_timer::clock_type::now();
    // With a 33 ms interval and a deadline at 100, a now of 120 keeps the deadline and the timer
    // fires at once, while a now of 133 or later moves it to now.
    if (deadline + self->interval_ <= now) deadline = now;
    timer.expires_at(deadline);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Nothing suspends between finding clients_ empty and this line, so a join() on the same strand
  // cannot fall between them.
  self->running_ = false;
}

std::map<std::uint64_t, std::shared_ptr<const std::string>> LevelsTicker::serialiseFrames() {
  std::map<std::uint64_t, std::shared_ptr<const std::string>> frames;
  const MeteringSnapshot snapshot = snapshots_();
  for (auto& [id, group] : groups_) {
    // Each group works on its own copy, so one group's processing does not reach another's frame.
    MeteringSnapshot processed = snapshot;
    group.processor.update(processed);
    frames[id] = std::make_shared<const std::string>(JSONSerializer::serialize(processed));
  }
  return frames;
}

void LevelsTicker::tick() {
  const auto frames = serialiseFrames();
  std::map<std::uint64_t, Batch> batches;
  // Ids are collected first because leave() erases from clients_, which the loop below is still
  // walking.
  std::vector<std::uint64_t> refused;
  for (auto& [id, client] : clients_) {
    const auto frame = frames.find(client.group);
    if (frame == frames.end()) continue;
    if (!queue(*client.connection, frame->second)) {
      refused.push_back(id);
      continue;
    }
    // Only queued frames are counted, so logs follow a client's third, sixth and ninth frame, and
    // so on.
    if (++client.frames % 3 == 0 && !sendLogs(client, batches)) refused.push_back(id);
  }
  for (const std::uint64_t id : refused) leave(id);
}

bool LevelsTicker::sendLogs(Client& client, std::map<std::uint64_t, Batch>& batches) {
  // Two clients that had both read up to record 40 share one batch; a client at 37 gets its own.
  auto found = batches.find(client.lastLogId);
  if (found == batches.end()) {
    Batch batch;
    const auto entries = logBuffer_.getLogsSince(client.lastLogId, kLogBatchLimit);
    if (!entries.empty()) {
      batch.message = std::make_shared<const std::string>(JSONSerializer::serializeLogBatch(entries));
      batch.lastId = entries.back().id;
    }
    // An empty result is stored too, so the buffer is not searched again for the next client at
    // the same record.
    found = batches.emplace(client.lastLogId, batch).first;
  }
  if (found->second.message == nullptr) return true;
  client.lastLogId = found->second.lastId;
  return queue(*client.connection, found->second.message);
}

}  // namespace zx4
