#pragma once
// The handlers of the recording control family, one per route;
// recording_control_routes.cpp binds them to their paths. Each runs on the
// control strand, checks the ":trackId" segment before anything else and
// always answers.

#include <boost/asio/awaitable.hpp>

#include "server/http_message.hpp"

namespace zx4 {

class AudioEngine;
class StateHub;

namespace RecordingControlHandlers {

namespace asio = boost::asio;

asio::awaitable<HttpResponse> prepare(HttpRequest& request, AudioEngine& engine);
// An armed track becomes a manual recording, and the change is pushed to
// the live clients before the answer.
asio::awaitable<HttpResponse> start(HttpRequest& request, AudioEngine& engine, StateHub& hub);
// A track that was recording is set idle, pushed the same way.
asio::awaitable<HttpResponse> stop(HttpRequest& request, AudioEngine& engine, StateHub& hub);
asio::awaitable<HttpResponse> stopAll(AudioEngine& engine, StateHub& hub);
asio::awaitable<HttpResponse> stats(AudioEngine& engine);
asio::awaitable<HttpResponse> trackStatus(HttpRequest& request, AudioEngine& engine);

}  // namespace RecordingControlHandlers
}  // namespace zx4
