#pragma once
// The one way the API changes hardware labels: the change goes through the
// label store, the engine resyncs exactly what the change means for the
// render core (track inputs, bus outputs), and every successful change ends
// in one broadcast of both lists, after the render core was updated. Runs on
// the control strand. Failures of the store or the detector are raised
// before any resync or broadcast.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/uuid.hpp"
#include "devices/hw_label_detector.hpp"
#include "devices/hw_label_engine.hpp"
#include "settings/hw_label.hpp"

namespace zx4 {

class HWLabelStore;

// Where the label lists are published; the hardware-label family implements
// it over the state hub (api/hw_labels/hw_label_messages.hpp).
class HWLabelBroadcaster {
 public:
  virtual ~HWLabelBroadcaster() = default;
  virtual boost::asio::awaitable<void> broadcastHWLabels(std::vector<HWLabel> inputs,
                                                         std::vector<HWLabel> outputs) = 0;
};

// The render-core effect of a label change.
enum class HWLabelEffect : unsigned {
  none = 0,
  trackInputs = 1,  // resync every track's hardware input index
  busOutputs = 2,   // full bus synchronisation
  both = 3,
};

constexpr HWLabelEffect operator|(HWLabelEffect a, HWLabelEffect b) {
  return static_cast<HWLabelEffect>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool holds(HWLabelEffect effect, HWLabelEffect flag) {
  return (static_cast<unsigned>(effect) & static_cast<unsigned>(flag)) != 0;
}

// What a label of `side` means to the render core.
constexpr HWLabelEffect effectOfSide(HWType side) {
  return side == HWType::input ? HWLabelEffect::trackInputs : HWLabelEffect::busOutputs;
}
// An index change (even to the same index) matters; nothing else does.
HWLabelEffect effectOfChanges(HWType side, const std::vector<HWLabelChange>& changes);

class HWLabelService {
 public:
  using Lists = std::pair<std::vector<HWLabel>, std::vector<HWLabel>>;  // inputs, outputs

  // `storagePath` is the store's file: "hw-labels.json" in the state
  // directory unless the store was given another.
  HWLabelService(std::shared_ptr<HWLabelStore> store, std::shared_ptr<HWLabelEngine> engine,
                 std::shared_ptr<HWLabelBroadcaster> broadcaster,
                 std::optional<std::filesystem::path> storagePath = {});

  Lists allLabels() const;
  std::optional<HWLabel> label(const UUID& id) const;
  std::filesystem::path storagePath() const;

  boost::asio::awaitable<HWLabel> createLabel(HWLabel label);
  boost::asio::awaitable<HWLabel> updateLabel(UUID id, std::vector<HWLabelChange> changes);
  boost::asio::awaitable<void> deleteLabel(UUID id);
  boost::asio::awaitable<Lists> reload();
  boost::asio::awaitable<HWLabelDetector::DetectionResult> detect(HWLabelDetector::Mode mode);

 private:
  boost::asio::awaitable<Lists> pushAndBroadcast(HWLabelEffect effect);

  std::shared_ptr<HWLabelStore> store_;
  std::shared_ptr<HWLabelEngine> engine_;
  std::shared_ptr<HWLabelBroadcaster> broadcaster_;
  std::filesystem::path storagePath_;
};

}  // namespace zx4
