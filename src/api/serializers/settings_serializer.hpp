#pragma once
// The JSON text of the settings records and of the naming previews. The
// recording, metering and sync objects are also what the state hub pushes
// and what the full state carries. Compact, every key always present.

#include <string>

#include "naming/file_name_preview.hpp"
#include "naming/location_convention_preview.hpp"
#include "settings/global_settings.hpp"
#include "settings/recording_settings.hpp"

namespace zx4::JSONSerializer {

// Thirteen keys, "defaultFileNamePattern" always the built-in default.
std::string serializeRecordingSettings(const RecordingSettings& settings);
// The five metering times and rates as single-precision numbers.
std::string serializeMeteringSettings(const MeteringSettings& settings);
// {"ntpServer":...,"ntpIntervalMinutes":N,"ntpEnabled":...}
std::string serializeSyncSettings(const SyncSettings& settings);
// "faulty", "described", "rows" and the nine file-name tokens.
std::string serializeFileNamePreview(const FileNamePreview& preview);
// "pattern", "faulty", "described", "sample" (or null) and the two
// convention tokens.
std::string serializeLocationConventionPreview(const LocationConventionPreview& preview);

}  // namespace zx4::JSONSerializer
