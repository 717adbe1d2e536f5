/*
 * Wraps both label lists in one state message and broadcasts it through the hub, which is given a
 * closure that builds the text instead of the finished text.
 */
#include "api/hw_labels/hw_label_messages.hpp"

#include "api/live/state_messages.hpp"
#include "api/serializers/hw_label_serializer.hpp"

namespace zx4 {

std::string hwLabelsStateMessage(const std::vector<HWLabel>& inputs, const std::vector<HWLabel>& outputs) {
  return stateMessage("hwLabels", JSONSerializer::serializeHWLabels(inputs, outputs));
}

// Long label lists are written off the strand.
asio::awaitable<void> HWLabelStateBroadcaster::broadcastHWLabels(std::vector<HWLabel> inputs,
                                                                 std::vector<HWLabel> outputs) {
  // The closure owns both lists, so it does not depend on this coroutine's parameters wherever it
  // is run.
  auto build = [inputs = std::move(inputs), outputs = std::move(outputs)] {
    return hwLabelsStateMessage(inputs, outputs);
  };
  co_await hub_->broadcastBuiltOffStrand(std::move(build));
}

}  // namespace zx4
