#pragma once
// The hardware-label family's live state: both label lists after every
// label change, and the label service's broadcaster, which builds that
// message and hands it to the state hub.

#include <memory>
#include <string>
#include <vector>

#include "api/live/state_hub.hpp"
#include "devices/hw_label_service.hpp"
#include "settings/hw_label.hpp"

namespace zx4 {

// {"type":"state","hwLabels":{"inputs":[...],"outputs":[...]}}
std::string hwLabelsStateMessage(const std::vector<HWLabel>& inputs, const std::vector<HWLabel>& outputs);

class HWLabelStateBroadcaster final : public HWLabelBroadcaster {
 public:
  explicit HWLabelStateBroadcaster(std::shared_ptr<StateHub> hub) : hub_(std::move(hub)) {}
  asio::awaitable<void> broadcastHWLabels(std::vector<HWLabel> inputs, std::vector<HWLabel> outputs) override;

 private:
  std::shared_ptr<StateHub> hub_;
};

}  // namespace zx4
