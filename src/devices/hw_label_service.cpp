/*
 * Takes a label change through the store, then the engine, then the broadcaster, in that order.
 * Methods that change labels first await the store or the detector and then hand an HWLabelEffect
 * to pushAndBroadcast, which runs the matching resyncs. An exception from an earlier step leaves
 * the coroutine, so the later steps do not run.
 */
#include "devices/hw_label_service.hpp"

#include <type_traits>

#include "settings/hw_label_store.hpp"
#include "settings/json_store.hpp"

namespace zx4 {

HWLabelEffect effectOfChanges(HWType side, const std::vector<HWLabelChange>& changes) {
  for (const HWLabelChange& change : changes) {
    if (std::holds_alternative<HWLabelChanges::HWIndex>(change)) return effectOfSide(side);
  }
  return HWLabelEffect::none;
}

// The path is kept here only to be reported by storagePath(); it is not passed on to the store.
HWLabelService::HWLabelService(std::shared_ptr<HWLabelStore> store,
                               std::shared_ptr<HWLabelEngine> engine,
                               std::shared_ptr<HWLabelBroadcaster> broadcaster,
                               std::optional<std::filesystem::path> storagePath)
    : store_(std::move(store)),
      engine_(std::move(engine)),
      broadcaster_(std::move(broadcaster)),
      storagePath_(storagePath ? std::move(*storagePath) : stateFilePath("hw-labels.json")) {}

HWLabelService::Lists HWLabelService::allLabels() const {
  return {store_->allInputs(), store_->allOutputs()};
}

std::optional<HWLabel> HWLabelService::label(const UUID& id) const { return store_->get(id); }

std::filesystem::path HWLabelService::storagePath() const { return storagePath_; }

boost::asio::awaitable<HWLabel> HWLabelService::createLabel(HWLabel label) {
  co_await store_->add(label);
  co_await pushAndBroadcast(HWLabelEffect::none);
  co_return label;
}

boost::asio::awaitable<HWLabel> HWLabelService::updateLabel(UUID id,
                                                            std::vector<HWLabelChange> changes) {
  std::optional<HWLabel> current = store_->get(id);
  if (!current) throw HWLabelStoreError::notFound(id);
  // The side has to be read before the next line moves the label out of `current`.
  const HWLabelEffect effect = effectOfChanges(current->hwType, changes);
  HWLabel updated = applied(std::move(*current), changes);
  co_await store_->update(updated);
  co_await pushAndBroadcast(effect);
  co_return updated;
}

boost::asio::awaitable<void> HWLabelService::deleteLabel(UUID id) {
  const std::optional<HWLabel> current = store_->get(id);
  // The side is looked up before the removal, while the store still holds the label. An unknown id
  // gets no resync effect and is left to the store's remove to answer.
  const HWLabelEffect effect = current ? effectOfSide(current->hwType) : HWLabelEffect::none;
  co_await store_->remove(id);
  co_await pushAndBroadcast(effect);
}

boost::asio::awaitable<HWLabelService::Lists> HWLabelService::reload() {
  co_await store_->reload();
  co_return co_await pushAndBroadcast(HWLabelEffect::both);
}

boost::asio::awaitable<HWLabelDetector::DetectionResult> HWLabelService::detect(
    HWLabelDetector::Mode mode) {
  HWLabelDetector detector(*engine_, *store_);
  HWLabelDetector::DetectionResult result = co_await detector.detect(mode);
  // Merge adds labels only where an index had none, so it asks for no resync. Replace rewrites
  // both lists, so both sides are resynced.
  co_await pushAndBroadcast(mode == HWLabelDetector::Mode::replace ? HWLabelEffect::both
                                                                   : HWLabelEffect::none);
  co_return result;
}

boost::asio::awaitable<HWLabelService::Lists> HWLabelService::pushAndBroadcast(
    HWLabelEffect effect) {
  if (holds(effect, HWLabelEffect::trackInputs)) co_await engine_->syncTrackHwInputIndices();
  if (holds(effect, HWLabelEffect::busOutputs)) co_await engine_->syncBusesToRenderState();
  // Read after the resyncs and passed on by copy, so the caller gets the same lists that were
  // broadcast.
  Lists lists = allLabels();
  co_await broadcaster_->broadcastHWLabels(lists.first, lists.second);
  co_return lists;
}

}  // namespace zx4
