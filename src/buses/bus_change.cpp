/*
 * Applies lists of edits to copies of a bus or a send, and works out how much render work such a
 * list costs. Each edit is a variant, so the work is done by visitors that pick one handler per
 * kind of change. Applying and rating are independent: a caller applies the list, stores the
 * result, then uses the combined effect to choose the render action. The last-value lookups give
 * that action the same value that applying the list in order leaves in the record.
 */
#include "buses/bus_change.hpp"

#include <algorithm>

namespace zx4 {
namespace {

// Merges several lambdas into one visitor. The using-declaration brings every call operator into
// one overload set, so that the alternative held by the variant picks its handler.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// Relies on the declared order of SyncEffect. A name change with a gain change gives max(none,
// hot) = hot; adding a channel count change makes it full.
template <typename Change>
SyncEffect strongest(const std::vector<Change>& changes) {
  SyncEffect effect = SyncEffect::none;
  for (const auto& change : changes) effect = std::max(effect, syncEffect(change));
  return effect;
}

// Searches from the back, since the last change of a kind is the one that wins. The pointer leads
// into the caller's list and is valid only as long as that list is; null means no such change.
template <typename Wanted, typename Change>
const Wanted* lastOf(const std::vector<Change>& changes) {
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    if (const auto* wanted = std::get_if<Wanted>(&*change)) return wanted;
  }
  return nullptr;
}

// There is no catch-all handler, so a new kind of change does not compile until it is handled
// here.
void apply(Bus& bus, const BusChange& change) {
  std::visit(Overloaded{
                 [&](const BusChanges::Name& c) { bus.name = c.value; },
                 [&](const BusChanges::Color& c) { bus.color = c.value; },
                 [&](const BusChanges::ChannelCount& c) { bus.channelCount = c.value; },
                 [&](const BusChanges::MasterGain& c) { bus.masterGain = c.value; },
                 [&](const BusChanges::MasterMute& c) { bus.masterMute = c.value; },
                 [&](const BusChanges::Protected& c) { bus.isProtected = c.value; },
             },
             change);
}

// Pan is the one value altered on the way in: 1.5 is stored as 1.
void apply(BusSource& source, const BusSourceChange& change) {
  std::visit(Overloaded{
                 [&](const BusSourceChanges::Gain& c) { source.gain = c.value; },
                 [&](const BusSourceChanges::Pan& c) { source.pan = std::clamp(c.value, -1.0f, 1.0f); },
                 [&](const BusSourceChanges::Mute& c) { source.mute = c.value; },
                 [&](const BusSourceChanges::Solo& c) { source.solo = c.value; },
                 [&](const BusSourceChanges::Enabled& c) { source.enabled = c.value; },
                 [&](const BusSourceChanges::Position& c) { source.position = c.value; },
             },
             change);
}

}  // namespace

// The catch-all covers name, color and protection. A new kind of change lands there too and would
// reach the store without any render action, so rate it here if the mix depends on it.
SyncEffect syncEffect(const BusChange& change) {
  return std::visit(Overloaded{
                        [](const BusChanges::ChannelCount&) { return SyncEffect::full; },
                        [](const BusChanges::MasterGain&) { return SyncEffect::hot; },
                        [](const BusChanges::MasterMute&) { return SyncEffect::hot; },
                        [](const auto&) { return SyncEffect::none; },
                    },
                    change);
}

// Here the catch-all is hot, unlike for a bus: gain, pan, mute and solo land there. Enabling or
// disabling a send needs the full sync.
SyncEffect syncEffect(const BusSourceChange& change) {
  return std::visit(Overloaded{
                        [](const BusSourceChanges::Enabled&) { return SyncEffect::full; },
                        [](const BusSourceChanges::Position&) { return SyncEffect::none; },
                        [](const auto&) { return SyncEffect::hot; },
                    },
                    change);
}

SyncEffect combinedEffect(const std::vector<BusChange>& changes) { return strongest(changes); }
SyncEffect combinedEffect(const std::vector<BusSourceChange>& changes) { return strongest(changes); }

// Works on its own copy, so the caller's record stays as it was until the result is stored. Gains
// of 3 and then -6 leave -6.
Bus applied(Bus bus, const std::vector<BusChange>& changes) {
  for (const auto& change : changes) apply(bus, change);
  return bus;
}

BusSource applied(BusSource source, const std::vector<BusSourceChange>& changes) {
  for (const auto& change : changes) apply(source, change);
  return source;
}

std::optional<std::string> lastName(const std::vector<BusChange>& changes) {
  const auto* change = lastOf<BusChanges::Name>(changes);
  if (change == nullptr) return std::nullopt;
  return change->value;
}

std::optional<float> lastMasterGain(const std::vector<BusChange>& changes) {
  const auto* change = lastOf<BusChanges::MasterGain>(changes);
  if (change == nullptr) return std::nullopt;
  return change->value;
}

std::optional<bool> lastMasterMute(const std::vector<BusChange>& changes) {
  const auto* change = lastOf<BusChanges::MasterMute>(changes);
  if (change == nullptr) return std::nullopt;
  return change->value;
}

}  // namespace zx4
