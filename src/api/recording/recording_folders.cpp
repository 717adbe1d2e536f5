/*
 * Decides whether a folder may take recordings and reports on the folders in the settings. Both
 * the throwing check and the report go through allowedRecordingFolder, so they apply one rule: the
 * check turns a refusal into an error that names the field, the report into a folder that reads as
 * missing. Nothing is created or changed on disk.
 */
#include "api/recording/recording_folders.hpp"

#include <unistd.h>

#include <system_error>

#include "common/json/json_writer.hpp"
#include "engine/recording_setup.hpp"
#include "engine/settings_input_error.hpp"
#include "server/path_validator.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// All false by default, so each early return in probe already says "unusable".
struct FolderProbe {
  bool exists = false;
  bool writable = false;
  bool valid = false;
};

// Only folders a client may use are looked at; anything else reads as
// missing, whatever is there.
FolderProbe probe(std::string_view path) {
  FolderProbe result;
  const auto folder = allowedRecordingFolder(path);
  if (!folder) return result;
  std::error_code error;
  // The error_code overload does not throw; a failed look-up counts as not existing.
  const fs::file_status status = fs::status(*folder, error);
  result.exists = !error && fs::exists(status);
  if (!result.exists) return result;
  // A writable regular file gives exists and writable true but valid false, since valid also needs
  // a directory.
  result.writable = ::access(folder->c_str(), W_OK) == 0;
  result.valid = result.writable && fs::is_directory(status);
  return result;
}

void checkFolder(std::string_view field, std::string_view path) {
  // This test comes first because allowedRecordingFolder also returns none for a relative path,
  // which would then be reported as lying outside the allowed folders.
  if (!expandRecordingFolder(path).is_absolute()) throw SettingsInputError::recordingFolderNotAbsolute(field, path);
  if (!allowedRecordingFolder(path)) throw RecordingFolderError::outsideAllowedFolders(field, path);
}

}  // namespace

RecordingFolderError RecordingFolderError::outsideAllowedFolders(std::string_view field, std::string_view path) {
  return {RecordingFolderErrorCase::outsideAllowedFolders,
          std::string(field) + " must lie inside the home folder, the Documents folder, /media/<user> or /mnt (got '" +
              std::string(path) + "')"};
}

std::optional<fs::path> allowedRecordingFolder(std::string_view path) {
  const fs::path expanded = expandRecordingFolder(path);
  if (!expanded.is_absolute()) return std::nullopt;
  auto validated = PathValidator::validate(expanded.string());
  if (!validated) return std::nullopt;
  return std::move(validated->canonical);
}

void checkRecordingFolders(const RecordingSettings& settings) {
  checkFolder("primaryPath", settings.primaryPath);
  if (settings.secondaryPath && !settings.secondaryPath->empty()) checkFolder("secondaryPath", *settings.secondaryPath);
}

std::string recordingFoldersReport(const RecordingSettings& settings) {
  const FolderProbe primary = probe(settings.primaryPath);
  // A secondary path that is present but empty counts as configured, yet it is not probed and
  // reads as valid.
  const bool configured = settings.secondaryPath.has_value();
  // An empty secondary path records nothing a second time, so it cannot fail.
  FolderProbe secondary{true, true, true};
  if (configured && !settings.secondaryPath->empty()) secondary = probe(*settings.secondaryPath);
  json::JSONWriter writer;
  writer.beginObject().member("valid", primary.valid && secondary.valid);
  writer.key("primary").beginObject();
  // This is the path after "~" expansion only; the probe looked at the one with its links
  // resolved, so the two can differ.
  writer.member("path", expandRecordingFolder(settings.primaryPath).string());
  writer.member("exists", primary.exists).member("writable", primary.writable).member("valid", primary.valid);
  writer.endObject();
  writer.key("secondary").beginObject();
  writer.member("configured", configured).member("valid", secondary.valid).member("writable", secondary.writable);
  writer.endObject().endObject();
  return writer.take();
}

}  // namespace zx4
