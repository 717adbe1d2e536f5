/*
 * Wraps the convention's pattern as an escaped text under one live-state key.
 */
#include "api/locations/location_messages.hpp"

#include "api/live/state_messages.hpp"

namespace zx4 {

std::string locationConventionStateMessage(const LocationConvention& convention) {
  return stateTextMessage("locationConvention", convention.pattern());
}

}  // namespace zx4
