// GET, PUT and PATCH "/api/recording/settings". A change is refused while
// any track is armed or recording; otherwise it is decoded, checked (the
// settings' own rules, then the folder rule on the blocking pool), applied
// and saved by the engine, and the settings the engine then holds are
// pushed and answered, so clients see what is really in force (an empty
// pattern, for instance, keeps the one in force).

#include <nlohmann/json.hpp>

#include <optional>

#include "api/live/state_hub.hpp"
#include "api/recording/recording_folders.hpp"
#include "api/recording/recording_messages.hpp"
#include "api/recording/recording_route_handlers.hpp"
#include "api/recording/recording_settings_answers.hpp"
#include "api/recording/recording_settings_body.hpp"
#include "api/serializers/settings_serializer.hpp"
#include "api/settings_route_helpers.hpp"
#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "engine/services/settings_service.hpp"
#include "engine/track_table.hpp"

namespace zx4 {
namespace {

using RecordingSettingsAnswers::Change;

bool tracksEngaged(const TrackStateStats& stats) { return stats.armed > 0 || stats.recording > 0; }

HTTPResponse settingsAnswer(const RecordingSettings& settings) {
  return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeRecordingSettings(settings));
}

// Checks the folders, applies and saves; the answer the route gives.
asio::awaitable<HTTPResponse> applySettings(Change change, RecordingSettings settings, SettingsService& service,
                                            const TrackTable& tracks, StateHub& hub, BlockingPool& pool) {
  try {
    auto checkFolders = [settings] { checkRecordingFolders(settings); };
    co_await pool.run(std::move(checkFolders));
    // A track may have been armed while the folders were looked at; from
    // here to the engine's update nothing suspends.
    if (const auto stats = tracks.stateStats(); tracksEngaged(stats)) {
      co_return RecordingSettingsAnswers::recordingActive(stats);
    }
    co_await service.updateRecordingSettings(settings);
  } catch (const std::exception& error) {
    co_return RecordingSettingsAnswers::refused(change, error);
  }
  const RecordingSettings& stored = service.globalSettings().recording;
  hub.broadcast(recordingSettingsStateMessage(stored));
  Log::api().info(change == Change::put ? "Recording settings updated via API (PUT)"
                                        : "Recording settings patched via API (PATCH)");
  co_return settingsAnswer(stored);
}

}  // namespace

asio::awaitable<HTTPResponse> readRecordingSettings(SettingsService& service) {
  co_return settingsAnswer(service.globalSettings().recording);
}

asio::awaitable<HTTPResponse> replaceRecordingSettings(HTTPRequest& request, SettingsService& service,
                                                       const TrackTable& tracks, StateHub& hub, BlockingPool& pool) {
  if (const auto stats = tracks.stateStats(); tracksEngaged(stats)) {
    co_return RecordingSettingsAnswers::recordingActive(stats);
  }
  std::optional<RecordingSettingsDTO> body;
  try {
    body = RecordingSettingsDTO::decode(request.body());
  } catch (const std::exception& error) {
    co_return RecordingSettingsAnswers::unusableBody(Change::put, error);
  }
  std::optional<RecordingSettings> settings;
  try {
    settings = body->toRecordingSettings();
  } catch (const std::exception& error) {
    co_return RecordingSettingsAnswers::refused(Change::put, error);
  }
  // Named before the await: g++ 12 may destroy a temporary made inside a
  // co_await expression twice.
  const RecordingSettings candidate = std::move(*settings);
  co_return co_await applySettings(Change::put, candidate, service, tracks, hub, pool);
}

asio::awaitable<HTTPResponse> patchRecordingSettings(HTTPRequest& request, SettingsService& service,
                                                     const TrackTable& tracks, StateHub& hub, BlockingPool& pool) {
  if (const auto stats = tracks.stateStats(); tracksEngaged(stats)) {
    co_return RecordingSettingsAnswers::recordingActive(stats);
  }
  nlohmann::json object;
  try {
    object = SettingsRouteHelpers::parsePatchBody(request.body());
  } catch (const std::exception& error) {
    co_return RecordingSettingsAnswers::unusableBody(Change::patch, error);
  }
  std::optional<RecordingSettings> settings;
  try {
    settings = applyingPatch(service.globalSettings().recording, object);
  } catch (const std::exception& error) {
    co_return RecordingSettingsAnswers::refused(Change::patch, error);
  }
  // Named before the await: g++ 12 may destroy a temporary made inside a
  // co_await expression twice.
  const RecordingSettings candidate = std::move(*settings);
  co_return co_await applySettings(Change::patch, candidate, service, tracks, hub, pool);
}

}  // namespace zx4
