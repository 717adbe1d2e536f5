#include "monitoring/bus_stream_registry.hpp"

#include <string>

#include <boost/asio/strand.hpp>

#include "common/logging/log.hpp"
#include "render/ringbuffer_spmc.hpp"

namespace zx4 {

BusStreamRegistry::BusStreamRegistry(ControlExecutor control, boost::asio::io_context& distributionContext,
                                     BusStreamDistribution::WallClock clock)
    : control_(control),
      distribution_(std::make_shared<BusStreamDistribution>(boost::asio::make_strand(distributionContext),
                                                            std::move(clock))) {}

StreamRing BusStreamRegistry::streamRing(const UUID& busId) const {
  const auto found = streams_.find(busId);
  return found == streams_.end() ? nullptr : found->second.ring;
}

std::vector<UUID> BusStreamRegistry::streamedBuses() const {
  std::vector<UUID> buses;
  buses.reserve(streams_.size());
  for (const auto& [busId, stream] : streams_) buses.push_back(busId);
  return buses;
}

boost::asio::awaitable<void> BusStreamRegistry::openStream(UUID busId, StreamRing ring) {
  if (!ring || streams_.contains(busId)) co_return;
  // A new stream starts from the present, never from older audio.
  render::ringbuffer_set_consumer_active(ring.get(), 0, true);
  streams_.emplace(busId, Stream{std::move(ring), {}});
  Log::server().info("Bus stream opened", {{"busId", busId.text()}});
}

boost::asio::awaitable<bool> BusStreamRegistry::retireStream(UUID busId, PCMStreamCloseCode code) {
  const auto found = streams_.find(busId);
  if (found == streams_.end()) co_return false;
  Stream stream = std::move(found->second);
  streams_.erase(found);
  const std::string reason(closeReason(code));
  // Each connection sends what it has queued, then the close frame, and
  // refuses every later frame.
  for (const auto& [id, connection] : stream.clients) {
    connection->close(static_cast<std::uint16_t>(code), reason);
    logDroppedFrames(*connection, id, busId);
  }
  publishPlan();
  render::ringbuffer_set_consumer_active(stream.ring.get(), 0, false);
  stopDistributionIfIdle();
  Log::server().info("Bus stream retired", {{"busId", busId.text()},
                                            {"listeners", stream.clients.size()},
                                            {"closeCode", static_cast<std::uint16_t>(code)},
                                            {"reason", reason}});
  co_return true;
}

std::optional<BusStreamRegistry::ClientId> BusStreamRegistry::registerClient(
    const UUID& busId, std::shared_ptr<WebSocketConnection> connection) {
  const auto found = streams_.find(busId);
  if (found == streams_.end()) {
    Log::server().warning("Audio client rejected: no stream", {{"busId", busId.text()}});
    return std::nullopt;
  }
  const ClientId id = nextClientId_++;
  // A stream nobody listened to was not drained and its ring has lapped its
  // reader: its first listener starts from the present, not from an
  // overrun. Passes read only streams with clients; one still running on
  // an older plan at this very moment costs at most one resync later.
  if (found->second.clients.empty()) render::ringbuffer_resync_consumer(found->second.ring.get(), 0);
  found->second.clients.emplace(id, std::move(connection));
  Log::server().info("Audio client " + std::to_string(id) + " registered on bus " + busId.text());
  publishPlan();
  if (!distributing_) {
    distributing_ = true;
    distribution_->start();
    Log::server().info("Audio distribution started");
  }
  return id;
}

std::optional<BusStreamRegistry::ClientId> BusStreamRegistry::attach(const UUID& busId,
                                                                     std::shared_ptr<WebSocketConnection> connection,
                                                                     PCMStreamCloseCode refusal) {
  if (const auto id = registerClient(busId, connection)) return id;
  const std::string reason(closeReason(refusal));
  Log::server().info("Audio client refused on bus " + busId.text() + ": " + reason);
  connection->close(static_cast<std::uint16_t>(refusal), reason);
  return std::nullopt;
}

void BusStreamRegistry::unregisterClient(ClientId id, const UUID& busId) {
  const auto found = streams_.find(busId);
  if (found != streams_.end()) {
    const auto client = found->second.clients.find(id);
    if (client != found->second.clients.end()) {
      const auto connection = client->second;
      found->second.clients.erase(client);
      publishPlan();
      logDroppedFrames(*connection, id, busId);
    }
  }
  Log::server().info("Audio client " + std::to_string(id) + " unregistered from bus " + busId.text());
  stopDistributionIfIdle();
}

boost::asio::awaitable<void> BusStreamRegistry::handleConnection(UUID busId, PCMStreamCloseCode refusal,
                                                                 std::shared_ptr<WebSocketConnection> connection) {
  const auto id = attach(busId, connection, refusal);
  if (!id) co_return;
  const std::string client = "bus=" + busId.text() + ", client=" + std::to_string(*id);
  Log::server().info("Audio WebSocket connected: " + client);
  // Nothing a browser sends on this socket has any effect. The receive ends
  // when the browser closes, the socket fails, or the connection is dropped
  // (its idle pings unanswered, its writes failing).
  while (co_await connection->receive()) {
  }
  unregisterClient(*id, busId);
  Log::server().info("Audio WebSocket disconnected: " + client);
}

std::size_t BusStreamRegistry::clientCount(const UUID& busId) const {
  const auto found = streams_.find(busId);
  return found == streams_.end() ? 0 : found->second.clients.size();
}

std::size_t BusStreamRegistry::totalClientCount() const {
  std::size_t total = 0;
  for (const auto& [busId, stream] : streams_) total += stream.clients.size();
  return total;
}

void BusStreamRegistry::publishPlan() {
  auto plan = std::make_shared<BusStreamDistribution::Plan>();
  for (const auto& [busId, stream] : streams_) {
    if (stream.clients.empty()) continue;  // its ring keeps filling and may be lapped
    BusStreamDistribution::Stream entry{busId, stream.ring, {}};
    for (const auto& [id, connection] : stream.clients) entry.clients.push_back(connection);
    plan->push_back(std::move(entry));
  }
  distribution_->publish(std::move(plan));
}

// Written on every call that finds no client anywhere, also when no
// distribution was running.
void BusStreamRegistry::stopDistributionIfIdle() {
  if (totalClientCount() > 0) return;
  if (distributing_) distribution_->stop();
  distributing_ = false;
  Log::server().info("Audio distribution stopped");
}

void BusStreamRegistry::logDroppedFrames(const WebSocketConnection& connection, ClientId id, const UUID& busId) {
  const std::uint64_t dropped = connection.droppedMessages();
  if (dropped == 0) return;
  Log::server().warning("Audio client " + std::to_string(id) + " (bus " + busId.text() + ") dropped " +
                        std::to_string(dropped) + " frames (slow consumer)");
}

}  // namespace zx4
