#pragma once
// The bus synchronisation the engine holds: the stored buses rebuilt into
// the render core's bus slots, the slots each bus holds, and the browser
// streams of the buses. One part of the engine, on the control strand like
// the rest of it; it holds the render state, the stores and the stream
// registry it works with, and nothing else of the engine.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "buses/bus_slot_allocator.hpp"
#include "common/runtime/runtime.hpp"
#include "common/uuid.hpp"
#include "render/render_state_wrapper.hpp"

namespace zx4 {

struct Bus;
class BusStore;
class BusStreamHost;
class HWLabelStore;

class BusSync : public std::enable_shared_from_this<BusSync> {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;

  // `renderState` must outlive the part (the engine declares it first).
  BusSync(ControlExecutor control, render::RenderStateWrapper& renderState, std::shared_ptr<BusStore> buses,
          std::shared_ptr<HWLabelStore> hwLabels);
  BusSync(const BusSync&) = delete;
  BusSync& operator=(const BusSync&) = delete;

  // One full sync runs at a time: a request made while one runs waits for
  // the next, which serves every request made meanwhile.
  Awaitable<void> syncBusesToRenderState();
  const BusSlotAllocator& busSlots() const { return busSlots_; }
  render::RenderStateWrapper& renderState() { return renderState_; }

  // Browser streams of the buses, through the stream registry once browser
  // monitoring registers it. None of these fails.
  void setStreamRegistry(std::shared_ptr<BusStreamHost> registry) { streamRegistry_ = std::move(registry); }
  const std::shared_ptr<BusStreamHost>& streamRegistry() const { return streamRegistry_; }
  Awaitable<void> activateWsStreaming(UUID busId, std::uint16_t slot);
  // Retires the streams of buses not in `live` (clients closed "bus_retired").
  Awaitable<void> reconcileStreams(std::set<UUID> live);
  // Retires the bus's stream (clients closed "stream_closed").
  Awaitable<void> retireStream(UUID busId, std::uint16_t slot);

 private:
  Awaitable<void> runBusSync();
  Awaitable<void> syncBus(std::uint16_t slot, const Bus& bus,
                          const std::map<UUID, std::uint16_t>& outputIndexByLabel);
  void publishBusEditsWhenDue();

  ControlExecutor control_;
  render::RenderStateWrapper& renderState_;
  std::shared_ptr<BusStore> busStore_;
  std::shared_ptr<HWLabelStore> hwLabelStore_;

  BusSlotAllocator busSlots_{256};
  bool busEditsPublisherRunning_ = false;
  // Full syncs: requests made, requests served by finished syncs, and the
  // never-expiring timer whose cancellation wakes the requests that wait.
  std::uint64_t busSyncRequests_ = 0;
  std::uint64_t busSyncsServed_ = 0;
  bool busSyncRunning_ = false;
  std::unique_ptr<boost::asio::steady_timer> busSyncFinished_;
  std::shared_ptr<BusStreamHost> streamRegistry_;
};

}  // namespace zx4
