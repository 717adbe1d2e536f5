/*
 * Keeps an engine-side copy of each bus slot and carries its changes into the block that the audio
 * thread reads. An edit of a list changes the copy, marks it pending and calls Bus_publishPending,
 * which publishes if the grace period of the memory to be rewritten has passed and otherwise
 * leaves the flag set for a later call. An activation waits on the slot's own stamp and takes both
 * lists with it; after that, sources and consumers wait separately, on the stamps of their spare
 * views. Master gain, mute and the ring pointer are single atomics and do not go through the
 * views.
 */
#include "render/bus_slots.hpp"

#include <algorithm>

#include "render/render_bookkeeping.hpp"
#include "render/bus_mixing.hpp"
#include "render/relaxed_order.hpp"
#include "render/render_grace.hpp"
#include "render/ring_retirement.hpp"

namespace zx4::render {
namespace {

bool busSlotInRange(std::uint32_t slot) { return slot < kMaxBuses; }

// Copies the header and the first `count` entries; whatever lies behind them in `to` stays stale.
// `to` must not be a view that a callback may be reading, since the copy is not made in one step.
void copyView(BusSourceView& to, const BusSourceView& from) {
  to.count = from.count;
  to.hasSoloActive = from.hasSoloActive;
  std::copy_n(from.items, from.count, to.items);
}

void copyView(BusConsumerView& to, const BusConsumerView& from) {
  to.count = from.count;
  to.hasActiveHwConsumer = from.hasActiveHwConsumer;
  to.hasActiveWsConsumer = from.hasActiveWsConsumer;
  std::copy_n(from.items, from.count, to.items);
}

// A soloed source that is disabled does not set the flag. Mute is not looked at: an enabled source
// that is both muted and soloed still sets it.
void recomputeFlags(BusSourceView& view) {
  const auto* begin = view.items;
  const auto* end = begin + view.count;
  view.hasSoloActive =
      std::any_of(begin, end, [](const BusSourceState& s) { return s.solo && s.enabled; });
}

// A browser consumer is active while an enabled browser entry exists or a
// ring is attached; an attached ring is never forgotten by a recompute.
void recomputeFlags(BusConsumerView& view, bool ringAttached) {
  const auto* begin = view.items;
  const auto* end = begin + view.count;
  auto enabledOfType = [&](std::uint32_t type) {
    return std::any_of(begin, end,
                       [type](const BusConsumerState& c) { return c.enabled && c.type == type; });
  };
  view.hasActiveHwConsumer = enabledOfType(ConsumerType::hwOut);
  view.hasActiveWsConsumer = enabledOfType(ConsumerType::websocketPcm) || ringAttached;
}

void clearMeters(BusState& bus) {
  for (int c = 0; c < 2; ++c) {
    bus.peak[c].store(0.0f, relaxed);
    bus.rms[c].store(0.0f, relaxed);
    bus.rmsSquared[c].store(0.0f, relaxed);
  }
  bus.clipDetected.store(false, relaxed);
}

// Puts the engine's copy back to its defaults but leaves the reuse stamps alone. slotReusableAt
// has to survive, because it tells how long callbacks may still be using the block's slot from its
// previous use; without it applyActivation could overwrite views that are being read.
void resetEdit(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  BusSlotEdit& edit = bookkeeping->busEdits[slot];
  edit.channelCount = 2;
  edit.masterGain = 1.0f;
  edit.masterMute = false;
  // Drops the old ring from the copy only; the block keeps its own pointer until applyActivation
  // exchanges it.
  exchangeRingPointer(bookkeeping, edit.wsRing, nullptr);
  edit.sources.count = 0;
  edit.sources.hasSoloActive = false;
  edit.consumers.count = 0;
  edit.consumers.hasActiveHwConsumer = false;
  edit.consumers.hasActiveWsConsumer = false;
  edit.sourcesPending = false;
  edit.consumersPending = false;
}

// Makes an activated slot visible. Runs only once no callback can still be
// using the slot, so both views of each pair may be rewritten.
void applyActivation(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  BusState& bus = bookkeeping->state->buses[slot];
  BusSlotEdit& edit = bookkeeping->busEdits[slot];
  bus.busId = static_cast<std::uint16_t>(slot);
  bus.channelCount.store(edit.channelCount, relaxed);
  copyView(bus.sourceViews[0], edit.sources);
  bus.sourceViews[1].count = 0;
  bus.activeSourceView.store(&bus.sourceViews[0], std::memory_order_release);
  copyView(bus.consumerViews[0], edit.consumers);
  bus.consumerViews[1].count = 0;
  bus.activeConsumerView.store(&bus.consumerViews[0], std::memory_order_release);
  bus.masterGain.store(edit.masterGain, relaxed);
  bus.masterMute.store(edit.masterMute, relaxed);
  exchangeRingPointer(bookkeeping, bus.wsRingBuffer, edit.wsRing.load(relaxed));
  clearMeters(bus);

  edit.activationPending = false;
  edit.sourcesPending = false;
  edit.consumersPending = false;
  // The second view of each pair has not been live in this use of the slot, so no stamp from an
  // earlier use may hold back the first list edit.
  edit.spareSourcesReusableAt = 0;
  edit.spareConsumersReusableAt = 0;
  // Comes after the lists, gain, mute, ring and meters, so that a thread which reads true with
  // acquire also sees them set. Stored earlier, it could expose values from the slot's previous
  // use.
  bus.active.store(true, std::memory_order_release);
  SlotMask_set(bookkeeping->state->liveBuses, slot, true);
}

// Fills the spare view from `wanted` and makes it live; the view it replaces
// becomes the spare, reusable after a grace period.
template <typename View>
void publishList(RenderState* state, View (&views)[2], std::atomic<const View*>& live,
                 const View& wanted, std::uint64_t& spareReusableAt) {
  // The caller must have checked spareReusableAt beforehand, as the copy below overwrites the
  // spare without a check of its own.
  View* spare = live.load(relaxed) == &views[0] ? &views[1] : &views[0];
  copyView(*spare, wanted);
  live.store(spare, std::memory_order_release);
  // Stamped after the switch: a stamp taken before it could miss a callback that starts in between
  // and picks up the old view, which might then be rewritten while it is being read.
  spareReusableAt = RenderState_retireStamp(state);
}

// Marks a list edited and publishes whatever may be published now.
void sourcesEdited(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  // Set before the call, because Bus_publishPending goes by this flag. If the spare view is still
  // in its grace period the flag stays set, and a later call publishes the list as it stands by
  // then.
  bookkeeping->busEdits[slot].sourcesPending = true;
  Bus_publishPending(bookkeeping, slot);
}

void consumersEdited(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  bookkeeping->busEdits[slot].consumersPending = true;
  Bus_publishPending(bookkeeping, slot);
}

// Stores the factors of all three pan laws, so the entry serves whichever law is chosen without
// being published again. At pan 0, law 0 gives about 0.707 a side, law 1 gives 0.5 and law 2 about
// 0.595.
void setPan(BusSourceState& entry, float pan) {
  entry.pan = pan;
  for (std::uint32_t law = 0; law < 3; ++law) {
    panLawGains(law, pan, entry.panGains[law][0], entry.panGains[law][1]);
  }
}

// Returns a pointer into the view itself, so the caller can edit the entry in place, or null when
// the track is not listed. One match is enough, as Bus_addSource refuses a track that is already
// there.
BusSourceState* findSource(BusSourceView& view, std::uint32_t trackSlot) {
  auto* end = view.items + view.count;
  auto* found = std::find_if(view.items, end,
                             [trackSlot](const BusSourceState& s) { return s.trackId == trackSlot; });
  return found == end ? nullptr : found;
}

// Goes by the engine's copy and not by the block's flag: a slot whose activation still waits can
// already be edited, while a deactivated one cannot, even if a callback may still be using it.
bool editable(const RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  return busSlotInRange(slot) && bookkeeping->busEdits[slot].active;
}

}  // namespace

void Bus_init(RenderState* state, std::uint32_t slot) {
  if (!busSlotInRange(slot)) return;
  BusState& bus = state->buses[slot];
  bus.busId = static_cast<std::uint16_t>(slot);
  bus.active.store(false, std::memory_order_release);
  SlotMask_set(state->liveBuses, slot, false);
  bus.channelCount.store(2, relaxed);
  // Only the counts and flags: entries past a list's count are never read.
  // The spare source list is written whole before it is published, so it is
  // left alone: its header lies thousands of bytes into the slot, on a page
  // nothing else here touches.
  bus.sourceViews[0].count = 0;
  bus.sourceViews[0].hasSoloActive = false;
  for (int v = 0; v < 2; ++v) {
    bus.consumerViews[v].count = 0;
    bus.consumerViews[v].hasActiveHwConsumer = false;
    bus.consumerViews[v].hasActiveWsConsumer = false;
  }
  bus.activeSourceView.store(&bus.sourceViews[0], std::memory_order_release);
  bus.activeConsumerView.store(&bus.consumerViews[0], std::memory_order_release);
  bus.masterGain.store(1.0f, relaxed);
  bus.masterMute.store(false, relaxed);
  // A plain store will do here, as a fresh block holds no ring to take back; later changes go
  // through exchangeRingPointer.
  bus.wsRingBuffer.store(nullptr, std::memory_order_release);
  clearMeters(bus);
}

bool Bus_activate(RenderBookkeeping* bookkeeping, std::uint32_t slot, std::uint32_t channelCount) {
  if (!busSlotInRange(slot)) return false;
  if (!bookkeeping->state->busBuffersAllocated.load(std::memory_order_acquire) ||
      bookkeeping->state->busBuffers.load(std::memory_order_acquire) == nullptr) {
    return false;
  }
  BusSlotEdit& edit = bookkeeping->busEdits[slot];
  // Checked before the reset, which would otherwise wipe the lists of a slot in use, and before
  // the count, which would take the same bus twice.
  if (edit.active) return false;

  resetEdit(bookkeeping, slot);
  edit.channelCount = channelCount == 1 ? 1 : 2;
  edit.active = true;
  edit.activationPending = true;
  bookkeeping->state->activeBusCount.fetch_add(1, relaxed);
  // The result is not passed on: soon after a deactivation the slot may become visible only later,
  // yet the activation counts as done and the slot can be edited meanwhile.
  Bus_publishPending(bookkeeping, slot);
  return true;
}

bool Bus_deactivate(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  if (!editable(bookkeeping, slot)) return false;
  BusSlotEdit& edit = bookkeeping->busEdits[slot];
  // A slot whose activation never became visible keeps the stamp of the
  // deactivation before it.
  if (!edit.activationPending) {
    // Hidden first and stamped afterwards, so that the grace period covers callbacks that still
    // found the slot active.
    bookkeeping->state->buses[slot].active.store(false, std::memory_order_release);
    SlotMask_set(bookkeeping->state->liveBuses, slot, false);
    edit.slotReusableAt = RenderState_retireStamp(bookkeeping->state);
  }
  edit.active = false;
  edit.activationPending = false;
  // Edits that still wait are dropped with the slot; the next activation starts from defaults.
  edit.sourcesPending = false;
  edit.consumersPending = false;
  const std::uint16_t count = bookkeeping->state->activeBusCount.load(relaxed);
  // A count of 0 stays 0 instead of wrapping round.
  if (count > 0) bookkeeping->state->activeBusCount.store(count - 1, relaxed);
  return true;
}

bool Bus_isActive(const RenderBookkeeping* bookkeeping, std::uint32_t slot) { return editable(bookkeeping, slot); }

// The block's value changes at once, without a grace period; the copy answers Bus_getMasterGain
// and is what a waiting activation will store. An inactive slot is accepted too, but its value
// does not outlast the next activation, which resets the gain to 1.
void Bus_setMasterGain(RenderBookkeeping* bookkeeping, std::uint32_t slot, float linearGain) {
  if (!busSlotInRange(slot)) return;
  bookkeeping->busEdits[slot].masterGain = linearGain;
  bookkeeping->state->buses[slot].masterGain.store(linearGain, relaxed);
}

void Bus_setMasterMute(RenderBookkeeping* bookkeeping, std::uint32_t slot, bool mute) {
  if (!busSlotInRange(slot)) return;
  bookkeeping->busEdits[slot].masterMute = mute;
  bookkeeping->state->buses[slot].masterMute.store(mute, relaxed);
}

bool Bus_getMetering(const RenderBookkeeping* bookkeeping, std::uint32_t slot, float* peakL, float* peakR,
                     float* rmsL, float* rmsR, bool* clip) {
  if (!editable(bookkeeping, slot)) return false;
  // An activation not yet visible has reset meters.
  const bool visible = !bookkeeping->busEdits[slot].activationPending;
  const BusState& bus = bookkeeping->state->buses[slot];
  // Until applyActivation has cleared them, the block's meters may still hold values from the
  // slot's previous use, so zeros are reported instead.
  auto read = [visible](const std::atomic<float>& meter) { return visible ? meter.load(relaxed) : 0.0f; };
  if (peakL != nullptr) *peakL = read(bus.peak[0]);
  if (peakR != nullptr) *peakR = read(bus.peak[1]);
  if (rmsL != nullptr) *rmsL = read(bus.rms[0]);
  if (rmsR != nullptr) *rmsR = read(bus.rms[1]);
  if (clip != nullptr) *clip = visible && bus.clipDetected.load(relaxed);
  return true;
}

bool Bus_getMasterGain(const RenderBookkeeping* bookkeeping, std::uint32_t slot, float* linearGain) {
  if (!editable(bookkeeping, slot)) return false;
  if (linearGain != nullptr) *linearGain = bookkeeping->busEdits[slot].masterGain;
  return true;
}

// False means either unmuted or inactive; callers that need to tell them apart must ask
// Bus_isActive.
bool Bus_getMasterMute(const RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  return editable(bookkeeping, slot) && bookkeeping->busEdits[slot].masterMute;
}

bool Bus_addSource(RenderBookkeeping* bookkeeping, std::uint32_t busSlot, std::uint32_t trackSlot,
                   float linearGain) {
  if (trackSlot >= kMaxTracks || !editable(bookkeeping, busSlot)) return false;
  BusSourceView& sources = bookkeeping->busEdits[busSlot].sources;
  if (findSource(sources, trackSlot) != nullptr || sources.count >= kMaxSourcesPerBus) return false;

  BusSourceState& entry = sources.items[sources.count++];
  entry = BusSourceState{static_cast<std::uint16_t>(trackSlot), linearGain, 0.0f, false, false, true, 0, {}};
  // Needed even at the centre, because the initialiser above supplies no pan factors.
  setPan(entry, 0.0f);
  recomputeFlags(sources);
  sourcesEdited(bookkeeping, busSlot);
  return true;
}

// Replaces mute, solo, gain and pan together, so a caller changing one of them must pass the
// current values of the others. The entry keeps its place in the list and its enabled flag.
bool Bus_updateSource(RenderBookkeeping* bookkeeping, std::uint32_t busSlot, std::uint32_t trackSlot,
                      bool mute, bool solo, float linearGain, float pan) {
  if (!editable(bookkeeping, busSlot)) return false;
  BusSourceView& sources = bookkeeping->busEdits[busSlot].sources;
  BusSourceState* entry = findSource(sources, trackSlot);
  if (entry == nullptr) return false;
  entry->gain = linearGain;
  setPan(*entry, pan);
  entry->mute = mute;
  entry->solo = solo;
  recomputeFlags(sources);
  sourcesEdited(bookkeeping, busSlot);
  return true;
}

bool Bus_addHwConsumer(RenderBookkeeping* bookkeeping, std::uint32_t busSlot, std::uint16_t consumerId,
                       const std::uint16_t* outputIndices, std::uint8_t outputCount,
                       std::uint8_t busChannel) {
  if (!editable(bookkeeping, busSlot)) return false;
  // A null array is accepted with a count of 0, as the copy below then reads nothing.
  if (outputIndices == nullptr && outputCount != 0) return false;
  BusSlotEdit& edit = bookkeeping->busEdits[busSlot];
  BusConsumerView& consumers = edit.consumers;
  if (consumers.count >= kMaxConsumersPerBus) return false;

  BusConsumerState& entry = consumers.items[consumers.count++];
  entry = BusConsumerState{};
  entry.consumerId = consumerId;
  entry.type = ConsumerType::hwOut;
  entry.enabled = true;
  // Outputs beyond kMaxOutputsPerConsumer are dropped, and the call still succeeds.
  entry.hwOutputCount = std::min<std::uint8_t>(outputCount, kMaxOutputsPerConsumer);
  std::copy_n(outputIndices, entry.hwOutputCount, entry.hwOutputIndices);
  entry.busChannel = busChannel;
  recomputeFlags(consumers, edit.wsRing.load(relaxed) != nullptr);
  consumersEdited(bookkeeping, busSlot);
  return true;
}

bool Bus_attachWsRingBuffer(RenderBookkeeping* bookkeeping, std::uint32_t slot, RingBufferSPMC* ring) {
  if (ring == nullptr || !editable(bookkeeping, slot)) return false;
  BusSlotEdit& edit = bookkeeping->busEdits[slot];
  exchangeRingPointer(bookkeeping, edit.wsRing, ring);
  // While the activation waits, a callback may still be using the slot's previous life, so the
  // ring goes into the copy alone and applyActivation hands it over.
  if (!edit.activationPending) exchangeRingPointer(bookkeeping, bookkeeping->state->buses[slot].wsRingBuffer, ring);
  // The ring pointer is published on its own, so the list has to go out again only when its flag
  // changes. Replacing one attached ring by another ends here.
  if (edit.consumers.hasActiveWsConsumer) return true;
  edit.consumers.hasActiveWsConsumer = true;
  consumersEdited(bookkeeping, slot);
  return true;
}

// Asks only for a slot in range, not an active one, because Bus_deactivate leaves the ring
// pointers in place. Returns the ring held by the engine's copy, or null if there was none.
RingBufferSPMC* Bus_detachWsRingBuffer(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  if (!busSlotInRange(slot)) return nullptr;
  BusSlotEdit& edit = bookkeeping->busEdits[slot];
  RingBufferSPMC* previous = exchangeRingPointer(bookkeeping, edit.wsRing, nullptr);
  exchangeRingPointer(bookkeeping, bookkeeping->state->buses[slot].wsRingBuffer, nullptr);
  if (edit.active && edit.consumers.hasActiveWsConsumer) {
    // The flag stays true if an enabled browser entry is still listed.
    recomputeFlags(edit.consumers, false);
    consumersEdited(bookkeeping, slot);
  }
  return previous;
}

// Goes by the engine's copy, so slots whose activation still waits are listed too. With slots 2, 5
// and 9 active, positions 0 to 2 receive 2, 5 and 9 and the count becomes 3; positions from the
// count on keep old values. Neither Bus_activate nor Bus_deactivate calls this, so the order stays
// as it was until the caller does.
std::uint16_t Bus_recalculateProcessingOrder(RenderBookkeeping* bookkeeping) {
  std::uint16_t count = 0;
  for (std::uint32_t slot = 0; slot < kMaxBuses; ++slot) {
    if (!Bus_isActive(bookkeeping, slot)) continue;
    bookkeeping->state->busProcessingOrder[count++].store(static_cast<std::uint16_t>(slot), relaxed);
  }
  bookkeeping->state->busProcessingCount.store(count, relaxed);
  return count;
}

bool Bus_hasPendingEdits(const RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  if (!editable(bookkeeping, slot)) return false;
  const BusSlotEdit& edit = bookkeeping->busEdits[slot];
  return edit.activationPending || edit.sourcesPending || edit.consumersPending;
}

std::uint32_t Bus_publishPending(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  if (!editable(bookkeeping, slot)) return 0;
  BusSlotEdit& edit = bookkeeping->busEdits[slot];
  BusState& bus = bookkeeping->state->buses[slot];
  // An activation copies both lists from the engine's copy, so nothing is left to publish
  // separately after it. While it waits, list edits wait with it.
  if (edit.activationPending) {
    if (!RenderState_isReusable(bookkeeping->state, edit.slotReusableAt)) return 1;
    applyActivation(bookkeeping, slot);
    return 0;
  }
  std::uint32_t waiting = 0;
  // Say one edit fills the spare view and goes live at once. Two more edits soon after find the
  // other view in its grace period and change only the engine's copy; the first call after the
  // grace publishes both in one list. Consumers have their own stamp below and may go out while
  // sources wait, or the other way round.
  if (edit.sourcesPending) {
    if (RenderState_isReusable(bookkeeping->state, edit.spareSourcesReusableAt)) {
      publishList(bookkeeping->state, bus.sourceViews, bus.activeSourceView, edit.sources,
                  edit.spareSourcesReusableAt);
      edit.sourcesPending = false;
    } else {
      waiting = 1;
    }
  }
  if (edit.consumersPending) {
    if (RenderState_isReusable(bookkeeping->state, edit.spareConsumersReusableAt)) {
      publishList(bookkeeping->state, bus.consumerViews, bus.activeConsumerView, edit.consumers,
                  edit.spareConsumersReusableAt);
      edit.consumersPending = false;
    } else {
      waiting = 1;
    }
  }
  return waiting;
}

}  // namespace zx4::render
