/*
 * Wraps the serialized sync settings in the shared state message under the key "sync".
 */
#include "api/sync/sync_messages.hpp"

#include "api/live/state_messages.hpp"
#include "api/serializers/settings_serializer.hpp"

namespace zx4 {

std::string syncSettingsStateMessage(const SyncSettings& settings) {
  return stateMessage("sync", JSONSerializer::serializeSyncSettings(settings));
}

}  // namespace zx4
