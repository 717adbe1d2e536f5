#pragma once
// The engine's records about one render-state block: when each released track
// slot may be reused, the engine's copy of every bus slot with the edits that
// wait for a grace period, and which rings are published in the block or
// parked until no callback can still be writing them.
//
// Engine side only. The engine owns this structure beside the block it
// describes (RenderStateWrapper); the block holds no way to it, and the audio
// thread never reads it. The engine-side operations on the block's slots and
// rings (bus_slots.hpp, track_slots.hpp, ring_retirement.hpp) take it, and
// reach the block through `state`. The ring lists are also reached from
// whichever thread releases a ring, through the ring, always under
// `ringRetirement`.

#include <cstdint>
#include <memory>
#include <vector>

#include "render/render_limits.hpp"
#include "render/render_state.hpp"
#include "render/ring_retirement.hpp"
#include "render/ringbuffer_spmc.hpp"

namespace zx4::render {

// The engine's side of a bus slot: the slot as the engine last set it. The
// Bus_ operations edit this and then publish what may be published now; an
// edit that would rewrite memory the audio thread may still read waits here
// until RenderState_publishPendingEdits finds the grace period over.
struct BusSlotEdit {
  bool active = false;
  bool activationPending = false;  // activated, not yet visible to the audio thread
  std::uint8_t channelCount = 2;
  float masterGain = 1.0f;
  bool masterMute = false;
  std::atomic<RingBufferSPMC*> wsRing{nullptr};
  BusSourceView sources;
  BusConsumerView consumers;
  bool sourcesPending = false;
  bool consumersPending = false;
  std::uint64_t slotReusableAt = 0;            // since the last deactivation
  std::uint64_t spareSourcesReusableAt = 0;    // since the spare source view was live
  std::uint64_t spareConsumersReusableAt = 0;  // since the spare consumer view was live
};

struct RenderBookkeeping {
  // Records for `block`, which must outlive them. Only the list headers of
  // the bus copies are cleared, so their entries stay as the allocator's
  // pages until a bus uses them.
  explicit RenderBookkeeping(RenderState* block);
  RenderBookkeeping(const RenderBookkeeping&) = delete;
  RenderBookkeeping& operator=(const RenderBookkeeping&) = delete;
  // Frees the parked rings and forgets the published ones (their owners free
  // them later without asking); no callback may run on the block any more.
  ~RenderBookkeeping();

  RenderState* const state;
  std::uint64_t trackReusableAt[kMaxTracks] = {};
  BusSlotEdit busEdits[kMaxBuses];
  // Guards the two lists and shared with the rings published in the block.
  std::shared_ptr<RingRetirementLock> ringRetirement = std::make_shared<RingRetirementLock>();
  std::vector<RingBufferSPMC*> boundRings;   // rings published in the block (their publishedIn is this)
  std::vector<RingBufferSPMC*> parkedRings;  // destroyed by their owner, freed after grace
};

}  // namespace zx4::render
