/*
 * Keeps each client's messages in order across the one suspension inside registration. A client
 * enters the map not ready, broadcasts collect in its held list while the full state is built, and
 * then full state, held messages and later broadcasts reach its sink in that order.
 */
#include "api/live/state_hub.hpp"

#include "common/logging/log.hpp"

namespace zx4 {
namespace {

void logClients(std::string_view message, const UUID& id, std::size_t total) {
  Log::server().debug(message, {{"clientId", id.text()}, {"totalClients", total}});
}

}  // namespace

StateHub::StateHub(Runtime& runtime, FullStateSource fullState)
    : runtime_(runtime), fullState_(std::move(fullState)) {}

asio::awaitable<std::optional<UUID>> StateHub::registerClient(std::shared_ptr<StateClient> client) {
  const auto id = UUID::random();
  clients_[id] = Client{client, false, {}};
  logClients("StateHub client registered", id, clients_.size());

  auto initialState = std::make_shared<const std::string>(co_await fullState_());
  // The lookup is repeated because the client may have been erased during the await; no suspension
  // follows, so this iterator stays good until the code below erases the entry.
  const auto found = clients_.find(id);
  if (found == clients_.end()) co_return std::nullopt;  // unregistered meanwhile
  if (!client->sendText(std::move(initialState))) {
    unregisterClient(id);
    co_return std::nullopt;
  }
  for (auto& message : found->second.held) {
    if (client->sendText(std::move(message))) continue;
    clients_.erase(found);
    co_return std::nullopt;
  }
  found->second.held.clear();
  // Set only after the held messages are queued, so that no newer broadcast can overtake them.
  found->second.ready = true;
  co_return id;
}

void StateHub::unregisterClient(const UUID& id) {
  clients_.erase(id);
  logClients("StateHub client unregistered", id, clients_.size());
}

void StateHub::broadcast(StateMessage message) {
  for (auto entry = clients_.begin(); entry != clients_.end();) {
    auto& client = entry->second;
    if (!client.ready) {
      client.held.push_back(message);
      ++entry;
      continue;
    }
    // A refused frame means the connection closed or fell behind.
    entry = client.sink->sendText(message) ? std::next(entry) : clients_.erase(entry);
  }
}

}  // namespace zx4
