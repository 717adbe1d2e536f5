#pragma once
// The boot stages the lifecycle walks through, one at a time.

#include <string_view>

namespace zx4 {

// Ordered by value: each stage-changing boot step enters the next one.
enum class LifecycleStage : int {
  cold = 0,
  signalsArmed = 1,
  persistenceLoaded = 2,
  recordingsRepaired = 3,
  clockConfigured = 4,
  outputsWired = 5,
  engineSettled = 6,
  armRestored = 7,
  servicesRunning = 8,
  servicesStopped = 9,  // set directly by the ordered shutdown, from any stage
};

// The case name, as operators read it in the boot sentences.
std::string_view stageText(LifecycleStage stage);

}  // namespace zx4
