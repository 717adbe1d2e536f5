/*
 * Wraps the serialized clock advisory in a state message under the key "clockAdvisory".
 */
#include "api/devices/device_messages.hpp"

#include "api/live/state_messages.hpp"
#include "devices/device_json.hpp"

namespace zx4 {

std::string clockAdvisoryStateMessage(const ClockAdvisory& advisory) {
  return stateMessage("clockAdvisory", JSONSerializer::serializeClockAdvisory(advisory));
}

}  // namespace zx4
