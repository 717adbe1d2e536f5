#include "api/locations/location_messages.hpp"

#include "api/live/state_messages.hpp"
#include "common/json/json_text.hpp"

namespace zx4 {

std::string locationConventionStateMessage(const LocationConvention& convention) {
  return stateMessage("locationConvention", "\"" + json::escaped(convention.pattern()) + "\"");
}

}  // namespace zx4
