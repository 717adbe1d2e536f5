#pragma once
// The handlers of the recording control family, one per route;
// recording_control_routes.cpp binds them to their paths. Each runs on the
// control strand, checks the ":trackId" segment before anything else and
// always answers.

#include <boost/asio/awaitable.hpp>

#include "server/http_message.hpp"

namespace zx4 {

class RecordingService;
class StateHub;
class TrackTable;

namespace RecordingControlHandlers {

namespace asio = boost::asio;

asio::awaitable<HttpResponse> prepare(HttpRequest& request, RecordingService& recording, const TrackTable& tracks);
// An armed track becomes a manual recording, and the change is pushed to
// the live clients before the answer.
asio::awaitable<HttpResponse> start(HttpRequest& request, RecordingService& recording, const TrackTable& tracks,
                                    StateHub& hub);
// A track that was recording is set idle, pushed the same way.
asio::awaitable<HttpResponse> stop(HttpRequest& request, RecordingService& recording, StateHub& hub);
asio::awaitable<HttpResponse> stopAll(RecordingService& recording, StateHub& hub);
asio::awaitable<HttpResponse> stats(RecordingService& recording);
asio::awaitable<HttpResponse> trackStatus(HttpRequest& request, RecordingService& recording);

}  // namespace RecordingControlHandlers
}  // namespace zx4
