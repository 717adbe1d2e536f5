/*
 * Maps each boot stage to its name as a view of a string literal, which stays valid for the whole
 * run.
 */
#include "lifecycle/lifecycle_stage.hpp"

namespace zx4 {

std::string_view stageText(LifecycleStage stage) {
  // Without a default label, compilers can warn when a new stage lacks its case.
  switch (stage) {
    case LifecycleStage::cold: return "cold";
    case LifecycleStage::signalsArmed: return "signalsArmed";
    case LifecycleStage::persistenceLoaded: return "persistenceLoaded";
    case LifecycleStage::recordingsRepaired: return "recordingsRepaired";
    case LifecycleStage::clockConfigured: return "clockConfigured";
    case LifecycleStage::outputsWired: return "outputsWired";
    case LifecycleStage::engineSettled: return "engineSettled";
    case LifecycleStage::armRestored: return "armRestored";
    case LifecycleStage::servicesRunning: return "servicesRunning";
    case LifecycleStage::servicesStopped: return "servicesStopped";
  }
  // Reached only by a value outside the enumerators, such as 10 cast to the type.
  return "cold";
}

}  // namespace zx4
