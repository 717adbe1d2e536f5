#pragma once
// The handlers of the track family, one per route; track_routes.cpp binds
// them to their paths. Each runs on the control strand, answers every
// refusal itself and pushes its state message before it answers.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "server/http_message.hpp"

namespace zx4 {

class AudioEngine;
class StateHub;

namespace asio = boost::asio;

// The ":id" segment as a track id 1-256; none for anything else
// (track_routes.cpp).
std::optional<std::uint16_t> pathTrackId(const HttpRequest& request);

// Reads (track_read_routes.cpp).
asio::awaitable<HttpResponse> listTracks(AudioEngine& engine);
asio::awaitable<HttpResponse> readTrack(HttpRequest& request, AudioEngine& engine);
asio::awaitable<HttpResponse> readTrackMetering(HttpRequest& request, AudioEngine& engine);

// Changes of the table (track_change_routes.cpp).
asio::awaitable<HttpResponse> createTrack(HttpRequest& request, AudioEngine& engine, StateHub& hub);
asio::awaitable<HttpResponse> renumberTracks(HttpRequest& request, AudioEngine& engine, StateHub& hub);
asio::awaitable<HttpResponse> deleteTrack(HttpRequest& request, AudioEngine& engine, StateHub& hub);
asio::awaitable<HttpResponse> mapInputsOneToOne(AudioEngine& engine, StateHub& hub);

// Updates (track_update_routes.cpp).
asio::awaitable<HttpResponse> updateTrack(HttpRequest& request, AudioEngine& engine, StateHub& hub);
asio::awaitable<HttpResponse> updateAllTracks(HttpRequest& request, AudioEngine& engine, StateHub& hub);

}  // namespace zx4
