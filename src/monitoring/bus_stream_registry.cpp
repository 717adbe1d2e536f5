#include "monitoring/bus_stream_registry.hpp"

#include "common/logging/log.hpp"

namespace zx4 {

StreamRing BusStreamRegistry::streamRing(const Uuid& busId) const {
  const auto found = streams_.find(busId);
  return found == streams_.end() ? nullptr : found->second;
}

std::vector<Uuid> BusStreamRegistry::streamedBuses() const {
  std::vector<Uuid> buses;
  buses.reserve(streams_.size());
  for (const auto& [busId, ring] : streams_) buses.push_back(busId);
  return buses;
}

boost::asio::awaitable<void> BusStreamRegistry::openStream(Uuid busId, StreamRing ring) {
  streams_[busId] = std::move(ring);
  Log::api().debug("Browser stream opened", {{"busId", busId.text()}});
  co_return;
}

boost::asio::awaitable<bool> BusStreamRegistry::retireStream(Uuid busId, PCMStreamCloseCode code) {
  const bool existed = streams_.erase(busId) > 0;
  if (existed) Log::api().debug("Browser stream retired", {{"busId", busId.text()}, {"reason", closeReason(code)}});
  co_return existed;
}

}  // namespace zx4
