/*
 * Forwards to the shared serializer, so the layout of the metering object is defined once.
 */
#include "api/metering/metering_settings_json.hpp"

#include "api/serializers/settings_serializer.hpp"

namespace zx4::MeteringRoutes {

std::string serializeSettings(const MeteringSettings& settings) {
  return JSONSerializer::serializeMeteringSettings(settings);
}

}  // namespace zx4::MeteringRoutes
