#pragma once
// The one place through which the system pushes live state to browsers. It
// holds the connected "/ws/levels" clients and sends every one of them the
// same message, built once, whenever some part of the system reports a
// change. A broadcast only queues the message on each client's connection
// and returns; a client whose queue refuses it is dropped from the table.
//
// Everything here runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/live/state_client.hpp"
#include "api/live/state_messages.hpp"
#include "buses/bus.hpp"
#include "buses/bus_broadcaster.hpp"
#include "common/runtime/runtime.hpp"
#include "common/uuid.hpp"
#include "devices/clock_advisory.hpp"
#include "devices/hw_label_service.hpp"
#include "engine/status/activity_report.hpp"
#include "engine/status/machine_report.hpp"
#include "engine/track.hpp"
#include "naming/location_convention.hpp"
#include "settings/track_view.hpp"

namespace zx4 {

class StateHub final : public BusBroadcaster, public HWLabelBroadcaster {
 public:
  // Builds the full-state message at the moment a client registers.
  using FullStateSource = std::function<asio::awaitable<std::string>()>;

  StateHub(Runtime& runtime, FullStateSource fullState);

  // Registers the client and queues its full state before anything else;
  // broadcasts made while the full state is being built follow it. None
  // when the full state could not be queued (the client is gone again).
  asio::awaitable<std::optional<Uuid>> registerClient(std::shared_ptr<StateClient> client);
  void unregisterClient(const Uuid& id);
  std::size_t clientCount() const { return clients_.size(); }

  // {"type":"state", then the caller's entries}.
  asio::awaitable<void> broadcast(JSONSerializer::StateFields fields);

  asio::awaitable<void> broadcastRecordingSettings(RecordingSettings settings);
  asio::awaitable<void> broadcastMeteringSettings(MeteringSettings settings);
  asio::awaitable<void> broadcastSyncSettings(SyncSettings settings);
  asio::awaitable<void> broadcastClockAdvisory(ClockAdvisory advisory);
  asio::awaitable<void> broadcastFileCollisions(FileCollisionReport report);
  asio::awaitable<void> broadcastTrackNaming(TrackNamingReport report);
  asio::awaitable<void> broadcastMachine(MachineReport report);
  asio::awaitable<void> broadcastActivity(ActivityReport report);
  asio::awaitable<void> broadcastPanLaw(PanLaw law);
  asio::awaitable<void> broadcastTrackViews(std::vector<TrackView> views);
  asio::awaitable<void> broadcastLocationConvention(LocationConvention convention);
  asio::awaitable<void> broadcastHWLabels(std::vector<HWLabel> inputs, std::vector<HWLabel> outputs) override;
  asio::awaitable<void> broadcastTrackCreated(Track track);
  asio::awaitable<void> broadcastBuses(std::vector<Bus> buses, BusSlotMap slots) override;

 private:
  struct Client {
    std::shared_ptr<StateClient> sink;
    // Until its full state is queued, a client's messages wait here.
    bool ready = false;
    std::vector<std::shared_ptr<const std::string>> held;
  };

  // Builds a message that may be large on the blocking pool, so a long bus
  // or view list never holds up the strand.
  template <typename Build>
  asio::awaitable<std::string> buildOffStrand(Build build);
  void broadcastMessage(std::string message);

  Runtime& runtime_;
  FullStateSource fullState_;
  std::map<Uuid, Client> clients_;
};

// {"type":"state","<key>":<value>}: a writer's text under one key.
std::string stateMessage(std::string_view key, std::string_view value);

}  // namespace zx4
