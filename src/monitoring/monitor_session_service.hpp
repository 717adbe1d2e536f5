#pragma once
// Gives a browser its monitor session: re-attaches it to the session it
// already has, or creates one. A new session gets a private bus cloned from
// the protected monitor bus (stereo, muted, one enabled "Browser" stream
// consumer), added to the bus store under a name no bus has; the store keeps
// session buses out of "buses.json". The caller then brings the new bus into
// the render core and broadcasts the bus list; the service does neither.
//
// Runs on the control strand. Creations pass one at a time through a gate of
// the service's own, so the capacity check, the choice of a free name and the
// registration are one step for each creation; re-attachment needs no gate.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "buses/bus.hpp"
#include "monitoring/creation_gate.hpp"
#include "monitoring/monitor_session.hpp"

namespace zx4 {

class BusStore;
class SessionRegistry;

struct MonitorSessionOutcome {
  MonitorSession session;
  // The session bus as it was added; none when the browser was re-attached.
  std::optional<Bus> createdBus;
};

class MonitorSessionService {
 public:
  using GenerateName = std::function<std::string(const std::set<std::string>& taken)>;

  static constexpr int kMaxNameAttempts = 8;

  MonitorSessionService(std::shared_ptr<SessionRegistry> registry, std::shared_ptr<BusStore> busStore,
                        int maxNameAttempts = kMaxNameAttempts, GenerateName generateName = defaultGenerator());
  MonitorSessionService(const MonitorSessionService&) = delete;
  MonitorSessionService& operator=(const MonitorSessionService&) = delete;

  // Re-attaches when `sessionId` names a session whose bus still exists (the
  // name is then ignored); otherwise creates a session named `requestedName`
  // (blank or none: a generated name). Throws MonitorSessionError for its
  // refusals and the bus store's errors unchanged.
  boost::asio::awaitable<MonitorSessionOutcome> attachOrCreate(std::optional<std::string> sessionId,
                                                               std::optional<std::string> requestedName);

  // The private bus of a new session; no sources without a monitor bus.
  static Bus makeSessionBus(const UUID& sessionId, const UUID& busId, const std::string& name,
                            const std::optional<Bus>& monitor);

 private:
  static GenerateName defaultGenerator();

  std::optional<MonitorSession> reattach(const std::optional<std::string>& sessionId);
  boost::asio::awaitable<MonitorSessionOutcome> createSession(std::optional<std::string> requestedName);
  boost::asio::awaitable<Bus> addSessionBus(const UUID& sessionId, const std::optional<std::string>& requestedName);

  std::shared_ptr<SessionRegistry> registry_;
  std::shared_ptr<BusStore> busStore_;
  int maxNameAttempts_;
  GenerateName generateName_;
  CreationGate gate_;
};

}  // namespace zx4
