// The track family's reads: the list, one track and one track's meters.
// They change nothing and log nothing.

#include <cmath>
#include <limits>
#include <optional>

#include "api/answer_off_strand.hpp"
#include "api/serializers/track_serializer.hpp"
#include "api/tracks/track_answers.hpp"
#include "api/tracks/track_route_handlers.hpp"
#include "engine/services/track_service.hpp"
#include "render/track_recording_state.hpp"
#include "render/track_slot.hpp"

namespace zx4 {
namespace {

// 20·log10 of a linear level; minus infinity for silence (and for a level
// that is not a number), which the writer turns into -100.0.
float decibelsOf(float level) {
  return level > 0.0f ? 20.0f * std::log10(level) : -std::numeric_limits<float>::infinity();
}

// Every track as clients are shown it, copied on the strand.
std::vector<Track> trackList(const TrackTable& table) {
  std::vector<Track> tracks;
  tracks.reserve(table.tracks().size());
  for (const auto& [id, stored] : table.tracks()) {
    if (auto track = table.get(id)) tracks.push_back(std::move(*track));
  }
  return tracks;
}

// The render core answers the levels: the audio thread writes the meters
// while they are read here, so one reading may mix two callbacks' values.
// "recording" is the state clients are shown: a gate that opened without a
// take (its start failed) records nothing.
HTTPResponse meteringAnswer(const TrackTable& table, std::uint16_t trackId) {
  const auto slot = TrackSlot::fromTrackId(trackId);
  const auto meters = slot ? table.renderView().trackMeters(slot->index()) : std::nullopt;
  if (!meters) return TrackAnswers::trackNotFound();
  const float peak = decibelsOf(meters->peak);
  const float rms = decibelsOf(meters->rms);
  const bool recording = TrackRecordingState::isRecording(table.reportedStateOf(trackId));
  return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeTrackMetering(trackId, peak, rms, recording));
}

}  // namespace

asio::awaitable<HTTPResponse> listTracks(HTTPRequest& request, TrackService& tracks, AnswerPool answerPool) {
  co_return co_await jsonWrittenOffTheStrand(answerPool, request, [&tracks] {
    const TrackTable& table = tracks.trackTable();
    return [list = trackList(table), activeCount = table.renderView().activeTrackCount()] {
      return JSONSerializer::serializeTracks(list, activeCount);
    };
  });
}

asio::awaitable<HTTPResponse> readTrack(HTTPRequest& request, TrackService& tracks) {
  const auto id = pathTrackId(request);
  if (!id) co_return TrackAnswers::invalidId();
  const auto track = tracks.trackTable().get(*id);
  if (!track) co_return TrackAnswers::trackNotFound();
  co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeTrack(*track));
}

asio::awaitable<HTTPResponse> readTrackMetering(HTTPRequest& request, TrackService& tracks) {
  const auto id = pathTrackId(request);
  if (!id) co_return TrackAnswers::invalidId();
  co_return meteringAnswer(tracks.trackTable(), *id);
}

}  // namespace zx4
