#pragma once
// The handlers of the track family, one per route; track_routes.cpp binds
// them to their paths. Each runs on the control strand, answers every
// refusal itself and pushes its state message before it answers.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "server/http_message.hpp"

namespace zx4 {

class StateHub;
class TrackService;

namespace asio = boost::asio;

// The ":id" segment as a track id 1-256; none for anything else
// (track_routes.cpp).
std::optional<std::uint16_t> pathTrackId(const HttpRequest& request);

// Reads (track_read_routes.cpp).
asio::awaitable<HttpResponse> listTracks(TrackService& tracks);
asio::awaitable<HttpResponse> readTrack(HttpRequest& request, TrackService& tracks);
asio::awaitable<HttpResponse> readTrackMetering(HttpRequest& request, TrackService& tracks);

// Changes of the table (track_change_routes.cpp).
asio::awaitable<HttpResponse> createTrack(HttpRequest& request, TrackService& tracks, StateHub& hub);
asio::awaitable<HttpResponse> renumberTracks(HttpRequest& request, TrackService& tracks, StateHub& hub);
asio::awaitable<HttpResponse> deleteTrack(HttpRequest& request, TrackService& tracks, StateHub& hub);
asio::awaitable<HttpResponse> mapInputsOneToOne(TrackService& tracks, StateHub& hub);

// Updates (track_update_routes.cpp).
asio::awaitable<HttpResponse> updateTrack(HttpRequest& request, TrackService& tracks, StateHub& hub);
asio::awaitable<HttpResponse> updateAllTracks(HttpRequest& request, TrackService& tracks, StateHub& hub);

}  // namespace zx4
