/*
 * Writes the settings as one flat JSON object with a fixed member order; an empty server name
 * stays empty, with no default filled in.
 */
#include "ntp/sync_settings_json.hpp"

#include "common/json/json_writer.hpp"

namespace zx4::SyncRoutes {

std::string serializeSettings(const SyncSettings& settings) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("ntpServer", settings.ntpServer)
      .member("ntpIntervalMinutes", settings.ntpIntervalMinutes)
      .member("ntpEnabled", settings.ntpEnabled)
      .endObject();
  return writer.take();
}

}  // namespace zx4::SyncRoutes
