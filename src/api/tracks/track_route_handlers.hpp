#pragma once
// The handlers of the track family, one per route; track_routes.cpp binds
// them to their paths. Each runs on the control strand, answers every
// refusal itself and pushes its state message before it answers.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "api/answer_pool.hpp"
#include "server/http_message.hpp"

namespace zx4 {

class StateHub;
class TrackService;

namespace asio = boost::asio;

// The ":id" segment as a track id 1-256; none for anything else
// (track_routes.cpp).
std::optional<std::uint16_t> pathTrackId(const HTTPRequest& request);

// Reads (track_read_routes.cpp).
// Written out on `answerPool` (none: where the handler runs).
asio::awaitable<HTTPResponse> listTracks(HTTPRequest& request, TrackService& tracks, AnswerPool answerPool);
asio::awaitable<HTTPResponse> readTrack(HTTPRequest& request, TrackService& tracks);
asio::awaitable<HTTPResponse> readTrackMetering(HTTPRequest& request, TrackService& tracks);

// Changes of the table (track_change_routes.cpp).
asio::awaitable<HTTPResponse> createTrack(HTTPRequest& request, TrackService& tracks, StateHub& hub);
asio::awaitable<HTTPResponse> renumberTracks(HTTPRequest& request, TrackService& tracks, StateHub& hub);
asio::awaitable<HTTPResponse> deleteTrack(HTTPRequest& request, TrackService& tracks, StateHub& hub);
asio::awaitable<HTTPResponse> mapInputsOneToOne(TrackService& tracks, StateHub& hub);

// Updates (track_update_routes.cpp).
asio::awaitable<HTTPResponse> updateTrack(HTTPRequest& request, TrackService& tracks, StateHub& hub);
asio::awaitable<HTTPResponse> updateAllTracks(HTTPRequest& request, TrackService& tracks, StateHub& hub);

}  // namespace zx4
