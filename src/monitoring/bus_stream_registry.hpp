#pragma once
// The browser audio streams: for every bus that streams, the ring the
// render callback fills with the bus's mix and the browser connections
// listening to it. The engine opens and retires streams as buses gain or
// lose their browser consumer; the "/ws/audio/:busUUID" handler hands each
// connection over for its whole life. A stream exists from its opening to
// its retirement, and consumer 0 of its ring is on for exactly that time.
//
// Runs on the control strand. The frames themselves are made and sent by
// the distribution (bus_stream_distribution.hpp) on its own executor, from
// the plan this registry publishes after every change; the distribution
// runs only while some stream has a client.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "buses/bus_stream_host.hpp"
#include "common/runtime/runtime.hpp"
#include "monitoring/bus_stream_distribution.hpp"

namespace zx4 {

class BusStreamRegistry final : public BusStreamHost {
 public:
  using ClientId = std::uint64_t;

  // The distribution runs on a strand of `distributionContext` (the io
  // threads in the server; a context nobody runs in tests that drive the
  // passes by hand).
  BusStreamRegistry(ControlExecutor control, boost::asio::io_context& distributionContext,
                    BusStreamDistribution::WallClock clock = BusStreamDistribution::systemWallMicros);

  bool hasStream(const UUID& busId) const override { return streams_.contains(busId); }
  StreamRing streamRing(const UUID& busId) const override;
  std::vector<UUID> streamedBuses() const override;
  // Opening a bus that already streams keeps its stream, ring and clients.
  boost::asio::awaitable<void> openStream(UUID busId, StreamRing ring) override;
  boost::asio::awaitable<bool> retireStream(UUID busId, PCMStreamCloseCode code) override;

  // A new client of the bus's stream (ids count up over every bus and are
  // never reused); none, with the connection closed with `refusal`, when
  // the bus has no stream.
  std::optional<ClientId> attach(const UUID& busId, std::shared_ptr<WebSocketConnection> connection,
                                 PCMStreamCloseCode refusal);
  void unregisterClient(ClientId id, const UUID& busId);
  // Serves one connection: attaches it, reads and ignores what the browser
  // sends until the connection ends, then unregisters it.
  boost::asio::awaitable<void> handleConnection(UUID busId, PCMStreamCloseCode refusal,
                                                std::shared_ptr<WebSocketConnection> connection);

  std::size_t clientCount(const UUID& busId) const;
  std::size_t totalClientCount() const;

  // Tests drive passes by hand through it.
  BusStreamDistribution& distribution() { return *distribution_; }

 private:
  struct Stream {
    StreamRing ring;
    std::map<ClientId, std::shared_ptr<WebSocketConnection>> clients;
  };

  std::optional<ClientId> registerClient(const UUID& busId, std::shared_ptr<WebSocketConnection> connection);
  void publishPlan();
  void stopDistributionIfIdle();
  static void logDroppedFrames(const WebSocketConnection& connection, ClientId id, const UUID& busId);

  ControlExecutor control_;
  std::shared_ptr<BusStreamDistribution> distribution_;
  std::map<UUID, Stream> streams_;
  ClientId nextClientId_ = 0;
  bool distributing_ = false;
};

}  // namespace zx4
