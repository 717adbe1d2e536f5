#pragma once
// Why the engine last stopped; its text form appears in logs and in the
// state change clients receive when the engine stops by itself.

#include <string_view>

namespace zx4 {

enum class EngineStopReason { requested, deviceLost };

constexpr std::string_view engineStopReasonText(EngineStopReason reason) {
  return reason == EngineStopReason::deviceLost ? "deviceLost" : "requested";
}

}  // namespace zx4
