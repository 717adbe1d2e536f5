/*
 * Wraps the recording settings and the collision report as live state messages. Each body is
 * already serialised JSON, which goes under its key as an object and not as quoted text.
 */
#include "api/recording/recording_messages.hpp"

#include "api/live/report_serializers.hpp"
#include "api/live/state_messages.hpp"
#include "api/serializers/settings_serializer.hpp"

namespace zx4 {

std::string recordingSettingsStateMessage(const RecordingSettings& settings) {
  return stateMessage("recording", JSONSerializer::serializeRecordingSettings(settings));
}

std::string fileCollisionsStateMessage(const FileCollisionReport& report) {
  return stateMessage("fileCollisions", JSONSerializer::serializeFileCollisionReport(report));
}

}  // namespace zx4
