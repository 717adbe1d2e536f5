/*
 * Builds the answers for a recording settings change that does not go through: tracks are active,
 * the body is unusable, or the values are refused. Which answer applies is the caller's choice;
 * the change kind then selects the wording, and for an unusable body the shape of the answer too.
 * Apart from the active-tracks answer, each also writes a log entry.
 */
#include "api/recording/recording_settings_answers.hpp"

#include "api/compact_error.hpp"
#include "api/recording/recording_folders.hpp"
#include "api/request_failure_log.hpp"
#include "api/settings_route_helpers.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "common/text/control_character_error.hpp"
#include "engine/settings_input_error.hpp"
#include "naming/file_name_pattern_error.hpp"
#include "naming/track_naming_error.hpp"
#include "settings/recording_settings.hpp"

namespace zx4::RecordingSettingsAnswers {
namespace {

template <typename Error>
bool is(const std::exception& error) {
  // The pointer form of the cast gives null on a mismatch instead of throwing, and it matches
  // classes derived from Error too. The exception must arrive by reference, as a copy to
  // std::exception would lose its type.
  return dynamic_cast<const Error*>(&error) != nullptr;
}

bool isPatternRefusal(const std::exception& error) {
  return is<FileNamePatternError>(error) || is<TrackNamingError>(error);
}

bool isValueRefusal(const std::exception& error) {
  return is<RecordingSettings::ValidationError>(error) || is<SettingsInputError>(error) ||
         is<RecordingFolderError>(error) || is<ControlCharacterError>(error);
}

}  // namespace

HTTPResponse recordingActive(const TrackStateStats& stats) {
  return recordingActiveError("settings", stats.armed, stats.recording);
}

HTTPResponse unusableBody(Change change, const std::exception& error) {
  // A PATCH leaves the answer to the shared settings helper, while a PUT builds its own 400 below.
  if (change == Change::patch) {
    Log::api().warning("Failed to patch recording settings", {{"error", error.what()}});
    return SettingsRouteHelpers::patchErrorResponse(error);
  }
  Log::api().warning("Failed to update recording settings", {{"error", error.what()}});
  json::JSONWriter writer;
  writer.beginObject().member("error", "Invalid request body: " + std::string(error.what())).endObject();
  return HTTPResponse::json(HTTPStatuses::badRequest, writer.take());
}

// The three branches return the same kind of answer, built from the exception; they differ only in
// the log. Refusals of a pattern or a value are expected input errors and logged as info, and
// whatever else arrives goes to logRequestFailure. An error type added to the checks must join one
// of the two lists above to be logged as a refusal.
HTTPResponse refused(Change change, const std::exception& error) {
  if (isPatternRefusal(error)) {
    Log::api().info("File name pattern rejected", {{"error", error.what()}});
    return HTTPResponse::error(error);
  }
  if (isValueRefusal(error)) {
    Log::api().info(change == Change::put ? "Recording settings rejected (PUT)" : "Recording settings rejected (PATCH)",
                    {{"error", error.what()}});
    return HTTPResponse::error(error);
  }
  logRequestFailure(change == Change::put ? "Failed to update recording settings" : "Failed to patch recording settings",
                    error);
  return HTTPResponse::error(error);
}

}  // namespace zx4::RecordingSettingsAnswers
