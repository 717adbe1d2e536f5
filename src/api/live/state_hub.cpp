#include "api/live/state_hub.hpp"

#include "api/live/report_serializers.hpp"
#include "api/serializers/bus_serializer.hpp"
#include "api/serializers/hw_label_serializer.hpp"
#include "api/serializers/settings_serializer.hpp"
#include "api/serializers/track_serializer.hpp"
#include "api/serializers/track_view_serializer.hpp"
#include "common/json/json_text.hpp"
#include "common/logging/log.hpp"
#include "devices/device_json.hpp"

namespace zx4 {
namespace {

void logClients(std::string_view message, const Uuid& id, std::size_t total) {
  Log::server().debug(message, {{"clientId", id.text()}, {"totalClients", total}});
}

}  // namespace

std::string stateMessage(std::string_view key, std::string_view value) {
  std::string message = R"({"type":"state",")";
  message.reserve(message.size() + key.size() + value.size() + 3);
  message += key;
  message += "\":";
  message += value;
  message += '}';
  return message;
}

StateHub::StateHub(Runtime& runtime, FullStateSource fullState)
    : runtime_(runtime), fullState_(std::move(fullState)) {}

asio::awaitable<std::optional<Uuid>> StateHub::registerClient(std::shared_ptr<StateClient> client) {
  const auto id = Uuid::random();
  clients_[id] = Client{client, false, {}};
  logClients("StateHub client registered", id, clients_.size());

  auto initialState = std::make_shared<const std::string>(co_await fullState_());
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
  found->second.ready = true;
  co_return id;
}

void StateHub::unregisterClient(const Uuid& id) {
  clients_.erase(id);
  logClients("StateHub client unregistered", id, clients_.size());
}

void StateHub::broadcastMessage(std::string message) {
  const auto shared = std::make_shared<const std::string>(std::move(message));
  for (auto entry = clients_.begin(); entry != clients_.end();) {
    auto& client = entry->second;
    if (!client.ready) {
      client.held.push_back(shared);
      ++entry;
      continue;
    }
    // A refused frame means the connection closed or fell behind.
    entry = client.sink->sendText(shared) ? std::next(entry) : clients_.erase(entry);
  }
}

template <typename Build>
asio::awaitable<std::string> StateHub::buildOffStrand(Build build) {
  if (clients_.empty()) co_return std::string();
  co_return co_await runtime_.blocking().run(std::move(build));
}

asio::awaitable<void> StateHub::broadcast(JSONSerializer::StateFields fields) {
  broadcastMessage(JSONSerializer::serializeStateChange(fields));
  co_return;
}

asio::awaitable<void> StateHub::broadcastRecordingSettings(RecordingSettings settings) {
  broadcastMessage(stateMessage("recording", JSONSerializer::serializeRecordingSettings(settings)));
  co_return;
}

asio::awaitable<void> StateHub::broadcastMeteringSettings(MeteringSettings settings) {
  broadcastMessage(stateMessage("metering", JSONSerializer::serializeMeteringSettings(settings)));
  co_return;
}

asio::awaitable<void> StateHub::broadcastSyncSettings(SyncSettings settings) {
  broadcastMessage(stateMessage("sync", JSONSerializer::serializeSyncSettings(settings)));
  co_return;
}

asio::awaitable<void> StateHub::broadcastClockAdvisory(ClockAdvisory advisory) {
  broadcastMessage(stateMessage("clockAdvisory", JSONSerializer::serializeClockAdvisory(advisory)));
  co_return;
}

asio::awaitable<void> StateHub::broadcastFileCollisions(FileCollisionReport report) {
  broadcastMessage(stateMessage("fileCollisions", JSONSerializer::serializeFileCollisionReport(report)));
  co_return;
}

asio::awaitable<void> StateHub::broadcastTrackNaming(TrackNamingReport report) {
  broadcastMessage(stateMessage("trackNaming", JSONSerializer::serializeTrackNamingReport(report)));
  co_return;
}

asio::awaitable<void> StateHub::broadcastMachine(MachineReport report) {
  broadcastMessage(stateMessage("machine", JSONSerializer::serializeMachineReport(report)));
  co_return;
}

asio::awaitable<void> StateHub::broadcastActivity(ActivityReport report) {
  broadcastMessage(stateMessage("activity", JSONSerializer::serializeActivityReport(report)));
  co_return;
}

asio::awaitable<void> StateHub::broadcastPanLaw(PanLaw law) {
  broadcastMessage(stateMessage("panLaw", "\"" + std::string(panLawText(law)) + "\""));
  co_return;
}

asio::awaitable<void> StateHub::broadcastTrackViews(std::vector<TrackView> views) {
  auto build = [views = std::move(views)] { return stateMessage("views", JSONSerializer::serializeTrackViews(views)); };
  auto message = co_await buildOffStrand(std::move(build));
  if (!message.empty()) broadcastMessage(std::move(message));
}

asio::awaitable<void> StateHub::broadcastLocationConvention(LocationConvention convention) {
  broadcastMessage(stateMessage("locationConvention", "\"" + json::escaped(convention.pattern()) + "\""));
  co_return;
}

asio::awaitable<void> StateHub::broadcastHWLabels(std::vector<HWLabel> inputs, std::vector<HWLabel> outputs) {
  auto build = [inputs = std::move(inputs), outputs = std::move(outputs)] {
    return stateMessage("hwLabels", JSONSerializer::serializeHWLabels(inputs, outputs));
  };
  auto message = co_await buildOffStrand(std::move(build));
  if (!message.empty()) broadcastMessage(std::move(message));
}

asio::awaitable<void> StateHub::broadcastTrackCreated(Track track) {
  broadcastMessage(R"({"type":"state","event":"track_created","track":)" + JSONSerializer::serializeTrack(track) +
                   "}");
  co_return;
}

asio::awaitable<void> StateHub::broadcastBuses(std::vector<Bus> buses, BusSlotMap slots) {
  auto build = [buses = std::move(buses), slots = std::move(slots)] {
    return stateMessage("buses", JSONSerializer::serializeBuses(buses, slots));
  };
  auto message = co_await buildOffStrand(std::move(build));
  if (!message.empty()) broadcastMessage(std::move(message));
}

}  // namespace zx4
