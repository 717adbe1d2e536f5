#pragma once
// The browser-stream registry: which buses stream their audio to browsers
// and the ring each stream reads. The engine opens and retires streams
// through it as buses gain or lose their browser-stream consumer. The audio
// clients of a stream and the distribution of its frames come with the
// browser monitoring routes; until then a stream has no client to serve.
//
// Runs on the control strand.

#include <chrono>
#include <map>
#include <vector>

#include "buses/bus_stream_host.hpp"
#include "common/runtime/runtime.hpp"

namespace zx4 {

class BusStreamRegistry final : public BusStreamHost {
 public:
  static constexpr int kChunkSizeSamples = 512;
  static constexpr std::chrono::nanoseconds kRefreshInterval{10'000'000};
  static constexpr int kMaxChunksPerPass = 4;

  explicit BusStreamRegistry(ControlExecutor executor) : executor_(executor) {}

  bool hasStream(const Uuid& busId) const override { return streams_.contains(busId); }
  StreamRing streamRing(const Uuid& busId) const override;
  std::vector<Uuid> streamedBuses() const override;
  boost::asio::awaitable<void> openStream(Uuid busId, StreamRing ring) override;
  boost::asio::awaitable<bool> retireStream(Uuid busId, PCMStreamCloseCode code) override;

 private:
  ControlExecutor executor_;
  std::map<Uuid, StreamRing> streams_;
};

}  // namespace zx4
