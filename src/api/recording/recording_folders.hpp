#pragma once
// Where recordings may go. A recording folder from a request must be
// absolute once a leading "~" is expanded and, normalised with its symbolic
// links resolved, lie inside a folder that clients may use (PathValidator:
// the home folder, Documents, the volume folders). The validation route
// probes only such folders, so it cannot be used to learn about others.
// Everything here touches the file system: run it on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/typed_error.hpp"
#include "settings/recording_settings.hpp"

namespace zx4 {

enum class RecordingFolderErrorCase { outsideAllowedFolders };

class RecordingFolderError : public TypedError<RecordingFolderErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }
  static RecordingFolderError outsideAllowedFolders(std::string_view field, std::string_view path);

 private:
  using TypedError::TypedError;
};

// The folder with its links resolved; none when it is not absolute after
// "~" expansion or lies outside the allowed folders.
std::optional<std::filesystem::path> allowedRecordingFolder(std::string_view path);

// Throws SettingsInputError (not absolute) or RecordingFolderError for the
// first of the primary and secondary paths that is refused; an empty
// secondary path means none and passes.
void checkRecordingFolders(const RecordingSettings& settings);

// {"valid":..,"primary":{"path":..,"exists":..,"writable":..,"valid":..},
//  "secondary":{"configured":..,"valid":..,"writable":..}}, compact.
std::string recordingFoldersReport(const RecordingSettings& settings);

}  // namespace zx4
