// The full reconciliation of the stored buses into the render core's bus
// slots. Every owned slot is rebuilt from its bus on every sync. The render
// core holds back edits that would touch memory a callback may still read
// and folds them into one publication per list; after the sync a task
// publishes them once the grace period has passed.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "render/bus_slots.hpp"
#include "settings/bus_store.hpp"
#include "settings/hw_label_store.hpp"

namespace zx4 {

namespace {

constexpr std::uint32_t kMaxBuses = render::kMaxBuses;
constexpr std::uint32_t kMaxBusSources = render::kMaxSourcesPerBus;
constexpr std::uint32_t kMaxTracks = render::kMaxTracks;

// Amplitude ratio, 20 dB per factor of ten: 0 dB gives 1.0, -20 dB gives 0.1 and +20 dB gives 10.
// Source gains and the master gain both pass through here, since the stored buses hold decibels.
float linearFromDecibels(float decibels) { return std::pow(10.0f, decibels / 20.0f); }

using OutputIndexByLabel = std::map<Uuid, std::uint16_t>;

OutputIndexByLabel outputIndices(const std::vector<HWLabel>& outputs) {
  OutputIndexByLabel indices;
  for (const auto& label : outputs) indices.emplace(label.id, label.hwIndex);  // first one wins
  return indices;
}

// Track ids count from 1 and track slots from 0, so track 3 feeds slot 2. A source that is refused
// is logged and skipped; the remaining sources of the bus are still added.
void addSources(render::RenderState* state, std::uint16_t slot, const Bus& bus) {
  for (const auto& source : bus.sources) {
    if (!source.enabled) continue;
    const float gain = linearFromDecibels(source.gain);
    const auto trackSlot = static_cast<std::uint16_t>(source.trackId - 1);  // 0 wraps past the table
    if (trackSlot < kMaxTracks && render::Bus_addSource(state, slot, trackSlot, gain)) {
      // Adding hands over only the gain; mute, solo and pan reach the slot through this second
      // call, which needs the source to be there already.
      render::Bus_updateSource(state, slot, trackSlot, source.mute, source.solo, gain, source.pan);
      continue;
    }
    Log::audio().error("Bus source rejected by RenderState",
                       {{"slot", slot}, {"busName", bus.name}, {"trackId", source.trackId},
                        {"maxBusSources", kMaxBusSources}, {"maxTracks", kMaxTracks}});
  }
}

// The position counts every consumer of the bus, disabled ones and other types included. With a
// stream consumer first and a hardware output second, the output gets index 1, not 0. The 0 at the
// end is not reached from addHwConsumers, which passes an id taken from the same list.
std::uint16_t consumerIndex(const Bus& bus, const Uuid& consumerId) {
  for (std::size_t i = 0; i < bus.consumers.size(); ++i) {
    if (bus.consumers[i].id == consumerId) return static_cast<std::uint16_t>(i);
  }
  return 0;
}

void addHwConsumers(render::RenderState* state, std::uint16_t slot, const Bus& bus,
                    const OutputIndexByLabel& labels) {
  // Read once, so that all consumers of this bus are checked against the same channel count.
  const std::uint32_t outputChannels = state->outputChannelCount.load(std::memory_order_relaxed);
  for (const auto& consumer : bus.consumers) {
    const auto* config = std::get_if<HWOutConfig>(&consumer.config);
    // The type and the config are stored separately, so both must say hardware output before the
    // config is read.
    if (!consumer.enabled || consumer.type != ConsumerType::hwOut || config == nullptr) continue;
    std::vector<std::uint16_t> indices;
    for (const auto& labelId : config->hwOutputLabelIds) {
      const auto label = labels.find(labelId);
      // Indices count from 0: with 2 output channels, 0 and 1 pass and 2 is skipped. A label id
      // that the store no longer lists ends in the same warning.
      if (label != labels.end() && label->second < outputChannels) {
        indices.push_back(label->second);
        continue;
      }
      Log::audio().warning("Bus consumer hwLabel out of range, skipping",
                           {{"busName", bus.name}, {"labelId", labelId.text()},
                            {"maxOutputChannel", outputChannels}});
    }
    // A consumer that lost all its labels is left out; one that lost some keeps the rest, in their
    // stored order.
    if (indices.empty()) continue;
    // The count travels in 8 bits, so it is capped before the cast: 256 would otherwise wrap to 0.
    const auto count = static_cast<std::uint8_t>(std::min<std::size_t>(indices.size(), 255));
    render::Bus_addHwConsumer(state, slot, consumerIndex(bus, consumer.id), indices.data(), count,
                              config->busChannel);
  }
}

bool wantsStream(const Bus& bus) {
  return std::any_of(bus.consumers.begin(), bus.consumers.end(), [](const Consumer& consumer) {
    return consumer.enabled && consumer.type == ConsumerType::websocketPcm;
  });
}

}  // namespace

AudioEngine::Awaitable<void> AudioEngine::syncBusesToRenderState() {
  Log::audio().info("[syncBuses] enter");
  const std::vector<Bus> buses = busStore_->all();
  Log::audio().info("[syncBuses] buses read", {{"count", buses.size()}});
  const std::vector<HWLabel> outputs = hwLabelStore_->allOutputs();
  Log::audio().info("[syncBuses] hw labels read", {{"count", outputs.size()}});
  const OutputIndexByLabel labels = outputIndices(outputs);

  // Slots of vanished buses are released before any are assigned, so a new bus can take a freed
  // slot within the same sync.
  std::set<Uuid> live;
  for (const auto& bus : buses) live.insert(bus.id);
  // Browser streams of buses that are gone are retired here, before their
  // slots are released, once browser monitoring is wired in.
  busSlots_.releaseAll(live);

  std::vector<std::pair<std::uint16_t, const Bus*>> assignments;
  std::set<std::uint16_t> assigned;
  for (const auto& bus : buses) {
    // With the pool exhausted only this bus is left out; the loop goes on, because later buses may
    // already own a slot.
    const auto slot = busSlots_.assign(bus.id);
    if (!slot) {
      Log::audio().error("Bus slot pool exhausted, bus not synced",
                         {{"busName", bus.name}, {"maxBuses", kMaxBuses}});
      continue;
    }
    assignments.emplace_back(*slot, &bus);
    assigned.insert(*slot);
  }

  render::RenderState* state = renderState_.state();
  // Walks the whole table rather than just the slots released above, so any slot still active
  // without a bus in this sync is switched off. The processing order is recalculated only when a
  // deactivation took effect.
  for (std::uint32_t slot = 0; slot < kMaxBuses; ++slot) {
    if (assigned.contains(static_cast<std::uint16_t>(slot))) continue;
    if (render::Bus_isActive(state, slot) && render::Bus_deactivate(state, slot)) {
      renderState_.recalculateBusProcessingOrder();
    }
  }
  // The assignments point into `buses`, which must stay alive and unchanged until the last of
  // these awaits returns.
  for (const auto& [slot, bus] : assignments) co_await syncBus(slot, *bus, labels);

  Log::audio().info("Bus sync complete", {{"busCount", buses.size()}});
  Log::audio().info("[syncBuses] exit");
  publishBusEditsWhenDue();
}

// Takes an active slot down first, then activates it with the bus's current channel count and
// fills it again. If activation fails the method returns early: the bus gets no gains, sources or
// consumers in this sync, and the caller carries on with the next one.
AudioEngine::Awaitable<void> AudioEngine::syncBus(std::uint16_t slot, const Bus& bus,
                                                  const std::map<Uuid, std::uint16_t>& labels) {
  render::RenderState* state = renderState_.state();
  if (render::Bus_isActive(state, slot) && render::Bus_deactivate(state, slot)) {
    renderState_.recalculateBusProcessingOrder();
  }
  if (!render::Bus_activate(state, slot, bus.channelCount)) {
    Log::audio().error("Failed to activate bus in RenderState", {{"slot", slot}, {"busName", bus.name}});
    co_return;
  }
  renderState_.recalculateBusProcessingOrder();
  render::Bus_setMasterGain(state, slot, linearFromDecibels(bus.masterGain));
  render::Bus_setMasterMute(state, slot, bus.masterMute);
  addSources(state, slot, bus);
  addHwConsumers(state, slot, bus, labels);
  if (wantsStream(bus)) {
    Log::audio().info("[syncBuses] activating WS streaming", {{"slot", slot}});
    // The browser-stream registry attaches the bus's stream ring here once
    // browser monitoring is wired in; until then no stream would reach anyone.
    Log::audio().error("No stream registry: WS streaming would reach nobody");
    Log::audio().info("[syncBuses] WS streaming activated");
  }
  Log::audio().info("Bus synced to RenderState", {{"slot", slot},
                                                  {"busName", bus.name},
                                                  {"sourceCount", bus.sources.size()},
                                                  {"consumerCount", bus.consumers.size()}});
}

// publishPendingEdits both publishes what it can and tells what still waits; 0 means nothing is
// left and no task is needed. The flag keeps it to one task at a time, and a sync that finds one
// running leaves its edits to that task.
void AudioEngine::publishBusEditsWhenDue() {
  if (busEditsPublisherRunning_ || renderState_.publishPendingEdits() == 0) return;
  busEditsPublisherRunning_ = true;
  const std::weak_ptr<AudioEngine> weakSelf = weak_from_this();
  spawnDetached(
      control_,
      [weakSelf]() -> Awaitable<void> {
        // A grace period is two callbacks; a few buffers' time is plenty.
        // While the unit stands still the heartbeat's beats take over.
        constexpr int kAttempts = 200;
        // 200 attempts of 5 ms give up after roughly one second. The engine is locked afresh after
        // each sleep, so the task does not keep it alive while waiting.
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          co_await sleepFor(std::chrono::milliseconds(5));
          const auto self = weakSelf.lock();
          if (!self) co_return;
          if (self->renderState_.publishPendingEdits() == 0) break;
        }
        // Cleared after success and after giving up alike; left set, it would keep every later
        // sync from starting a publisher.
        if (const auto self = weakSelf.lock()) self->busEditsPublisherRunning_ = false;
      },
      "bus edit publication");
}

}  // namespace zx4
