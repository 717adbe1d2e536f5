#include "monitoring/monitor_session_service.hpp"

#include <algorithm>

#include "buses/bus_store.hpp"
#include "common/logging/log.hpp"
#include "monitoring/monitor_session_error.hpp"
#include "monitoring/session_name_rules.hpp"
#include "monitoring/session_names.hpp"
#include "monitoring/session_registry.hpp"

namespace zx4 {
namespace {

BusSource clonedSource(const BusSource& source) {
  BusSource copy = source;
  copy.id = UUID::random();
  return copy;
}

std::set<std::string> namesOf(const std::vector<Bus>& buses) {
  std::set<std::string> names;
  for (const Bus& bus : buses) names.insert(bus.name);
  return names;
}

bool isDuplicateName(const BusStoreError& error) { return error.kind() == BusStoreErrorCase::duplicateName; }

}  // namespace

MonitorSessionService::MonitorSessionService(std::shared_ptr<SessionRegistry> registry,
                                             std::shared_ptr<BusStore> busStore, int maxNameAttempts,
                                             GenerateName generateName)
    : registry_(std::move(registry)),
      busStore_(std::move(busStore)),
      maxNameAttempts_(maxNameAttempts),
      generateName_(std::move(generateName)) {}

MonitorSessionService::GenerateName MonitorSessionService::defaultGenerator() {
  return [](const std::set<std::string>& taken) { return SessionNames::generate(taken); };
}

Bus MonitorSessionService::makeSessionBus(const UUID& sessionId, const UUID& busId, const std::string& name,
                                          const std::optional<Bus>& monitor) {
  Bus bus;
  bus.id = busId;
  bus.name = name;
  bus.channelCount = 2;
  if (monitor) {
    std::transform(monitor->sources.begin(), monitor->sources.end(), std::back_inserter(bus.sources), clonedSource);
  }
  bus.masterGain = 0.0f;
  // Muted until the browser's listener unmutes it through the bus routes.
  bus.masterMute = true;
  bus.consumers = {Consumer{UUID::random(), "Browser", ConsumerType::websocketPcm, true,
                            WebSocketPcmConfig{sessionId.text()}}};
  bus.isProtected = false;
  bus.sessionId = sessionId;
  return bus;
}

boost::asio::awaitable<MonitorSessionOutcome> MonitorSessionService::attachOrCreate(
    std::optional<std::string> sessionId, std::optional<std::string> requestedName) {
  if (auto session = reattach(sessionId)) co_return MonitorSessionOutcome{std::move(*session), std::nullopt};
  co_return co_await createSession(std::move(requestedName));
}

// Never fails: every problem ends without a session, and the caller creates
// one. A session whose bus has gone is forgotten on the way.
std::optional<MonitorSession> MonitorSessionService::reattach(const std::optional<std::string>& sessionId) {
  if (!sessionId) return std::nullopt;
  const auto id = UUID::parse(*sessionId);
  if (!id) return std::nullopt;
  const auto session = registry_->session(*id);
  if (!session) return std::nullopt;
  if (!busStore_->get(session->busId)) {
    registry_->removeSession(*id);
    return std::nullopt;
  }
  return registry_->touch(*id).value_or(*session);
}

boost::asio::awaitable<MonitorSessionOutcome> MonitorSessionService::createSession(
    std::optional<std::string> requestedName) {
  co_await gate_.enter();
  const CreationGate::Leave leave(gate_);
  if (requestedName && SessionNameRules::isBlank(*requestedName)) requestedName.reset();
  if (requestedName) SessionNameRules::requireAcceptable(*requestedName);
  if (registry_->count() >= registry_->limit()) throw MonitorSessionError::capacityExceeded(registry_->limit());

  const UUID sessionId = UUID::random();
  Bus bus = co_await addSessionBus(sessionId, requestedName);
  MonitorSession session = registry_->create(sessionId, bus.id, bus.name);
  co_return MonitorSessionOutcome{std::move(session), std::move(bus)};
}

// Tries names until the store takes the bus: the requested one once, or up
// to the attempt limit of generated ones, each refused name joining the
// taken set so the generator does not offer it again. A store that cannot
// save puts its list back before it throws, so a failed add leaves no bus.
boost::asio::awaitable<Bus> MonitorSessionService::addSessionBus(const UUID& sessionId,
                                                                 const std::optional<std::string>& requestedName) {
  const UUID busId = UUID::random();
  const std::optional<Bus> monitor = busStore_->monitorBus();
  std::set<std::string> taken = namesOf(busStore_->all());
  for (int attempt = 0; attempt < maxNameAttempts_; ++attempt) {
    const std::string name = requestedName ? *requestedName : generateName_(taken);
    Bus bus = makeSessionBus(sessionId, busId, name, monitor);
    try {
      co_await busStore_->add(bus);
      co_return bus;
    } catch (const BusStoreError& error) {
      if (!isDuplicateName(error)) throw;
      if (requestedName) throw MonitorSessionError::nameAlreadyTaken(*requestedName);
      taken.insert(name);
    }
  }
  throw MonitorSessionError::nameGenerationExhausted();
}

}  // namespace zx4
