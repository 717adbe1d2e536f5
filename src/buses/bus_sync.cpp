// The full reconciliation of the stored buses into the render core's bus
// slots. Every owned slot is rebuilt from its bus on every sync. The render
// core holds back edits that would touch memory a callback may still read
// and folds them into one publication per list; after the sync a task
// publishes them once the grace period has passed. Syncs never overlap:
// requests that arrive while one runs are served together by one more, so
// a burst of edits costs at most two syncs and one grace period each.

#include "buses/bus_sync.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "buses/bus_store.hpp"
#include "buses/bus_stream_host.hpp"
#include "common/logging/log.hpp"
#include "render/bus_slots.hpp"
#include "render/decibel_gain.hpp"
#include "render/render_bookkeeping.hpp"
#include "render/ringbuffer_spmc.hpp"
#include "render/track_slot.hpp"
#include "settings/hw_label_store.hpp"

namespace zx4 {

namespace {

constexpr std::uint32_t kMaxBuses = render::kMaxBuses;
constexpr std::uint32_t kMaxBusSources = render::kMaxSourcesPerBus;
constexpr std::uint32_t kMaxTracks = render::kMaxTracks;
constexpr std::uint64_t kStreamRingSamples = 96000;

using OutputIndexByLabel = std::map<UUID, std::uint16_t>;

OutputIndexByLabel outputIndices(const std::vector<HWLabel>& outputs) {
  OutputIndexByLabel indices;
  for (const auto& label : outputs) indices.emplace(label.id, label.hwIndex);  // first one wins
  return indices;
}

void addSources(render::RenderBookkeeping* bookkeeping, std::uint16_t slot, const Bus& bus) {
  for (const auto& source : bus.sources) {
    if (!source.enabled) continue;
    const float gain = linearFromDecibels(source.gain);
    const auto trackSlot = TrackSlot::fromTrackId(source.trackId);
    if (trackSlot && render::Bus_addSource(bookkeeping, slot, trackSlot->index(), gain)) {
      render::Bus_updateSource(bookkeeping, slot, trackSlot->index(), source.mute, source.solo, gain, source.pan);
      continue;
    }
    Log::audio().error("Bus source rejected by RenderState",
                       {{"slot", slot}, {"busName", bus.name}, {"trackId", source.trackId},
                        {"maxBusSources", kMaxBusSources}, {"maxTracks", kMaxTracks}});
  }
}

std::uint16_t consumerIndex(const Bus& bus, const UUID& consumerId) {
  for (std::size_t i = 0; i < bus.consumers.size(); ++i) {
    if (bus.consumers[i].id == consumerId) return static_cast<std::uint16_t>(i);
  }
  return 0;
}

void addHwConsumers(render::RenderBookkeeping* bookkeeping, std::uint16_t slot, const Bus& bus,
                    const OutputIndexByLabel& labels) {
  const std::uint32_t outputChannels = bookkeeping->state->outputChannelCount.load(std::memory_order_relaxed);
  for (const auto& consumer : bus.consumers) {
    const auto* config = std::get_if<HWOutConfig>(&consumer.config);
    if (!consumer.enabled || consumer.type != ConsumerType::hwOut || config == nullptr) continue;
    std::vector<std::uint16_t> indices;
    for (const auto& labelId : config->hwOutputLabelIds) {
      const auto label = labels.find(labelId);
      if (label != labels.end() && label->second < outputChannels) {
        indices.push_back(label->second);
        continue;
      }
      Log::audio().warning("Bus consumer hwLabel out of range, skipping",
                           {{"busName", bus.name}, {"labelId", labelId.text()},
                            {"maxOutputChannel", outputChannels}});
    }
    if (indices.empty()) continue;
    const auto count = static_cast<std::uint8_t>(std::min<std::size_t>(indices.size(), 255));
    render::Bus_addHwConsumer(bookkeeping, slot, consumerIndex(bus, consumer.id), indices.data(), count,
                              config->busChannel);
  }
}

std::uint64_t ringCapacity(const StreamRing& ring) { return ring ? ring->capacity : 0; }

bool wantsStream(const Bus& bus) {
  return std::any_of(bus.consumers.begin(), bus.consumers.end(), [](const Consumer& consumer) {
    return consumer.enabled && consumer.type == ConsumerType::websocketPcm;
  });
}

}  // namespace

BusSync::BusSync(ControlExecutor control, render::RenderStateWrapper& renderState,
                 std::shared_ptr<BusStore> buses, std::shared_ptr<HWLabelStore> hwLabels)
    : control_(control),
      renderState_(renderState),
      busStore_(std::move(buses)),
      hwLabelStore_(std::move(hwLabels)) {}

BusSync::Awaitable<void> BusSync::syncBusesToRenderState() {
  const std::uint64_t request = ++busSyncRequests_;
  if (!busSyncFinished_) {
    busSyncFinished_ =
        std::make_unique<boost::asio::steady_timer>(control_, boost::asio::steady_timer::time_point::max());
  }
  if (busSyncRunning_) {
    // The running sync may have read the store before this request's edit;
    // the next one reads it afresh.
    while (busSyncsServed_ < request) {
      boost::system::error_code woken;
      co_await busSyncFinished_->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, woken));
    }
    co_return;
  }
  busSyncRunning_ = true;
  struct Finish {
    BusSync& sync;
    ~Finish() {
      sync.busSyncRunning_ = false;
      sync.busSyncsServed_ = sync.busSyncRequests_;  // no request waits for a sync that will not come
      sync.busSyncFinished_->cancel();
    }
  } finish{*this};
  while (busSyncsServed_ < busSyncRequests_) {
    const std::uint64_t served = busSyncRequests_;
    co_await runBusSync();
    busSyncsServed_ = served;
    busSyncFinished_->cancel();
  }
}

BusSync::Awaitable<void> BusSync::runBusSync() {
  Log::audio().info("[syncBuses] enter");
  const std::vector<Bus> buses = busStore_->all();
  Log::audio().info("[syncBuses] buses read", {{"count", buses.size()}});
  const std::vector<HWLabel> outputs = hwLabelStore_->allOutputs();
  Log::audio().info("[syncBuses] hw labels read", {{"count", outputs.size()}});
  const OutputIndexByLabel labels = outputIndices(outputs);

  std::set<UUID> live;
  for (const auto& bus : buses) live.insert(bus.id);
  // Before any slot is released, so a dead bus's slot is still known when
  // its stream ring is detached.
  co_await reconcileStreams(live);
  busSlots_.releaseAll(live);

  std::vector<std::pair<std::uint16_t, const Bus*>> assignments;
  std::set<std::uint16_t> assigned;
  for (const auto& bus : buses) {
    const auto slot = busSlots_.assign(bus.id);
    if (!slot) {
      Log::audio().error("Bus slot pool exhausted, bus not synced",
                         {{"busName", bus.name}, {"maxBuses", kMaxBuses}});
      continue;
    }
    assignments.emplace_back(*slot, &bus);
    assigned.insert(*slot);
  }

  render::RenderBookkeeping* bookkeeping = renderState_.bookkeeping();
  for (std::uint32_t slot = 0; slot < kMaxBuses; ++slot) {
    if (assigned.contains(static_cast<std::uint16_t>(slot))) continue;
    if (render::Bus_isActive(bookkeeping, slot) && render::Bus_deactivate(bookkeeping, slot)) {
      renderState_.recalculateBusProcessingOrder();
    }
  }
  for (const auto& [slot, bus] : assignments) co_await syncBus(slot, *bus, labels);

  Log::audio().info("Bus sync complete", {{"busCount", buses.size()}});
  Log::audio().info("[syncBuses] exit");
  publishBusEditsWhenDue();
}

BusSync::Awaitable<void> BusSync::syncBus(std::uint16_t slot, const Bus& bus,
                                                  const std::map<UUID, std::uint16_t>& labels) {
  render::RenderBookkeeping* bookkeeping = renderState_.bookkeeping();
  if (render::Bus_isActive(bookkeeping, slot) && render::Bus_deactivate(bookkeeping, slot)) {
    renderState_.recalculateBusProcessingOrder();
  }
  if (!render::Bus_activate(bookkeeping, slot, bus.channelCount)) {
    Log::audio().error("Failed to activate bus in RenderState", {{"slot", slot}, {"busName", bus.name}});
    co_return;
  }
  renderState_.recalculateBusProcessingOrder();
  render::Bus_setMasterGain(bookkeeping, slot, linearFromDecibels(bus.masterGain));
  render::Bus_setMasterMute(bookkeeping, slot, bus.masterMute);
  addSources(bookkeeping, slot, bus);
  addHwConsumers(bookkeeping, slot, bus, labels);
  const bool hasStream = streamRegistry_ && streamRegistry_->hasStream(bus.id);
  if (wantsStream(bus)) {
    // Activation detached the slot's ring: an existing stream is attached
    // again, a missing one opened.
    Log::audio().info("[syncBuses] activating WS streaming", {{"slot", slot}});
    co_await activateWsStreaming(bus.id, slot);
    Log::audio().info("[syncBuses] WS streaming activated");
  } else if (hasStream) {
    Log::audio().info("[syncBuses] retiring WS streaming", {{"slot", slot}});
    co_await retireStream(bus.id, slot);
    Log::audio().info("[syncBuses] WS streaming retired");
  }
  Log::audio().info("Bus synced to RenderState", {{"slot", slot},
                                                  {"busName", bus.name},
                                                  {"sourceCount", bus.sources.size()},
                                                  {"consumerCount", bus.consumers.size()}});
}

BusSync::Awaitable<void> BusSync::activateWsStreaming(UUID busId, std::uint16_t slot) {
  if (!streamRegistry_) {
    Log::audio().error("No stream registry: WS streaming would reach nobody", {{"busId", busId.text()}});
    co_return;
  }
  render::RenderBookkeeping* bookkeeping = renderState_.bookkeeping();
  if (const StreamRing ring = streamRegistry_->streamRing(busId)) {
    render::Bus_attachWsRingBuffer(bookkeeping, slot, ring.get());
    co_return;
  }
  render::RingBufferSPMC* created = render::ringbuffer_create(kStreamRingSamples);
  if (created == nullptr) {
    Log::audio().error("Failed to create ring buffer for bus", {{"busId", busId.text()}, {"slot", slot}});
    co_return;
  }
  co_await streamRegistry_->openStream(busId, StreamRing(created, render::ringbuffer_destroy));
  // Another sync may have opened the bus's stream while this one waited:
  // the slot gets the ring the registry holds, never one nobody owns.
  const StreamRing held = streamRegistry_->streamRing(busId);
  if (!held) co_return;
  render::Bus_attachWsRingBuffer(bookkeeping, slot, held.get());
  Log::audio().info("WebSocket streaming activated for bus", {{"busId", busId.text()}, {"slot", slot}});
}

BusSync::Awaitable<void> BusSync::reconcileStreams(std::set<UUID> live) {
  if (!streamRegistry_) co_return;
  for (const UUID& busId : streamRegistry_->streamedBuses()) {
    if (live.contains(busId)) continue;
    // Detached before the registry lets go, so no slot points at a retired
    // stream's ring.
    const auto slot = busSlots_.slotOf(busId);
    const std::uint64_t capacity = ringCapacity(streamRegistry_->streamRing(busId));
    if (slot) render::Bus_detachWsRingBuffer(renderState_.bookkeeping(), *slot);
    if (!co_await streamRegistry_->retireStream(busId, PCMStreamCloseCode::busRetired)) continue;
    if (!slot) {
      // Whatever slot may still point at the ring keeps it parked on the
      // render state: ringbuffer_destroy frees it only once nothing does.
      Log::audio().error(
          "Dead bus has a stream but no slot: retired, ring buffer quarantined (cannot prove the C let go)",
          {{"busId", busId.text()}});
      continue;
    }
    busSlots_.release(busId);
    Log::audio().info("WebSocket streaming retired for dead bus",
                      {{"busId", busId.text()}, {"slot", *slot}, {"bufferCapacity", capacity}});
  }
}

BusSync::Awaitable<void> BusSync::retireStream(UUID busId, std::uint16_t slot) {
  if (!streamRegistry_ || !streamRegistry_->hasStream(busId)) co_return;
  const std::uint64_t capacity = ringCapacity(streamRegistry_->streamRing(busId));
  render::Bus_detachWsRingBuffer(renderState_.bookkeeping(), slot);
  co_await streamRegistry_->retireStream(busId, PCMStreamCloseCode::streamClosed);
  Log::audio().info("WebSocket streaming deactivated for bus",
                    {{"busId", busId.text()}, {"slot", slot}, {"bufferCapacity", capacity}});
}

void BusSync::publishBusEditsWhenDue() {
  if (busEditsPublisherRunning_ || renderState_.publishPendingEdits() == 0) return;
  busEditsPublisherRunning_ = true;
  const std::weak_ptr<BusSync> weakSelf = weak_from_this();
  spawnDetached(
      control_,
      [weakSelf]() -> Awaitable<void> {
        // A grace period is two callbacks; a few buffers' time is plenty.
        // While the unit stands still the heartbeat's beats take over.
        constexpr int kAttempts = 200;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          co_await sleepFor(std::chrono::milliseconds(5));
          const auto self = weakSelf.lock();
          if (!self) co_return;
          if (self->renderState_.publishPendingEdits() == 0) break;
        }
        if (const auto self = weakSelf.lock()) self->busEditsPublisherRunning_ = false;
      },
      "bus edit publication");
}

}  // namespace zx4
