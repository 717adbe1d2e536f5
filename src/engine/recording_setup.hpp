#pragma once
// What a new recording coordinator is built from: the recording settings in
// force, the rate the device really runs at and the engine's location
// convention. The record is fixed for the coordinator's whole life.

#include <filesystem>
#include <string_view>

#include "naming/file_naming.hpp"
#include "naming/location_convention.hpp"
#include "recording/recording_config.hpp"
#include "settings/recording_settings.hpp"

namespace zx4 {

inline constexpr int kMaxOverrunsBeforeDisable = 10;
inline constexpr std::size_t kRecorderReadBlockSize = 8192;

// A leading "~" (alone or before "/") becomes the home folder.
std::filesystem::path expandRecordingFolder(std::string_view path);

// Mono, at `sampleRate`; no secondary folder or format unless a secondary
// path is set.
RecordingConfig makeRecordingConfig(const RecordingSettings& settings, double sampleRate);

// The settings' pattern (the default when empty), rendered under
// `convention` with `clock` (the process's corrected clock).
FileNaming makeFileNaming(const RecordingSettings& settings, const LocationConvention& convention,
                          std::shared_ptr<const TimeProvider> clock);

}  // namespace zx4
