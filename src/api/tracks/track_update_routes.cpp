// The track family's updates: PATCH of one track and of every track, both
// from the query alone. The state message carries the fields the request
// set, not the whole track, and is pushed only once the engine has taken the
// change: a refusal, or a recording that could not be prepared or started
// (the engine then puts the track back as it was), pushes nothing. Its state
// is the one the track shows, as a read of it answers: a take asked of a
// stopped engine shows armed until the engine runs.

#include "api/live/state_hub.hpp"
#include "api/tracks/track_answers.hpp"
#include "api/tracks/track_messages.hpp"
#include "api/tracks/track_route_handlers.hpp"
#include "api/tracks/track_update_query.hpp"
#include "api/tracks/track_value_error.hpp"
#include "common/text/control_character_error.hpp"
#include "engine/services/track_service.hpp"
#include "naming/declared_couples.hpp"
#include "naming/track_naming_error.hpp"
#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

json::Fields shownChanges(json::Fields changes, const TrackTable& tracks, std::uint16_t id) {
  const auto track = tracks.get(id);
  if (!track) return changes;
  for (auto& [name, value] : changes) {
    if (name == "trackState") value = track->trackState;
  }
  return changes;
}

HTTPResponse updatedCountAnswer(int count) {
  return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeStatus("ok", {{"updatedCount", count}}));
}

}  // namespace

asio::awaitable<HTTPResponse> updateTrack(HTTPRequest& request, TrackService& tracks, StateHub& hub) {
  const auto id = pathTrackId(request);
  if (!id) co_return TrackAnswers::invalidId();
  TrackUpdateRequest update;
  try {
    update = decodeTrackUpdate(QueryParser::parse(request.query));
  } catch (const TrackValueError& error) {
    co_return TrackAnswers::refused(error);
  } catch (const ControlCharacterError& error) {
    co_return TrackAnswers::refused(error);
  }
  bool updated = false;
  try {
    updated = co_await tracks.updateTrack(*id, update.settings);
  } catch (const TrackLocationError& error) {
    TrackAnswers::logTrackRefusal("Track update rejected (location)", *id, error);
    co_return TrackAnswers::refused(error);
  } catch (const TrackNamingError& error) {
    TrackAnswers::logTrackRefusal("Track update rejected (naming)", *id, error);
    co_return TrackAnswers::refused(error);
  } catch (const std::exception& error) {
    // A value the engine refuses, or a recorder that could not be prepared
    // or started: the engine logged it and put the track back.
    co_return TrackAnswers::refused(error);
  }
  if (!updated) co_return TrackAnswers::noSuchTrack();
  hub.broadcast(trackUpdatedStateMessage(*id, shownChanges(std::move(update.changes), tracks.trackTable(), *id)));
  co_return TrackAnswers::succeeded();
}

asio::awaitable<HTTPResponse> updateAllTracks(HTTPRequest& request, TrackService& tracks, StateHub& hub) {
  TrackUpdateRequest update;
  try {
    update = decodeAllTracksUpdate(QueryParser::parse(request.query));
  } catch (const TrackValueError& error) {
    co_return TrackAnswers::refused(error);
  }
  const int count = co_await tracks.updateAllTracks(update.settings);
  hub.broadcast(tracksBatchUpdatedStateMessage(count, update.changes));
  co_return updatedCountAnswer(count);
}

}  // namespace zx4
