#pragma once
// The recording family's live state: the recording settings and the file
// collisions the naming ledger reports.

#include <string>

#include "naming/file_collision_ledger.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {

// {"type":"state","recording":{...}}
std::string recordingSettingsStateMessage(const RecordingSettings& settings);
// {"type":"state","fileCollisions":{...}}
std::string fileCollisionsStateMessage(const FileCollisionReport& report);

}  // namespace zx4
