/*
 * Wraps the serialized metering settings in a state message under the key "metering", ready for
 * broadcasting.
 */
#include "api/metering/metering_messages.hpp"

#include "api/live/state_messages.hpp"
#include "api/metering/metering_settings_json.hpp"

namespace zx4 {

std::string meteringSettingsStateMessage(const MeteringSettings& settings) {
  return stateMessage("metering", MeteringRoutes::serializeSettings(settings));
}

}  // namespace zx4
