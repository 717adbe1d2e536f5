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

asio::awaitable<HTTPResponse> prepare(HTTPRequest& request, RecordingService& recording, const TrackTable& tracks);
// An armed track becomes a manual recording, and the change is pushed to
// the live clients before the answer.
asio::awaitable<HTTPResponse> start(HTTPRequest& request, RecordingService& recording, const TrackTable& tracks,
                                    StateHub& hub);
// A track that was recording is set idle, pushed the same way.
asio::awaitable<HTTPResponse> stop(HTTPRequest& request, RecordingService& recording, StateHub& hub);
asio::awaitable<HTTPResponse> stopAll(RecordingService& recording, StateHub& hub);
asio::awaitable<HTTPResponse> stats(RecordingService& recording);
asio::awaitable<HTTPResponse> trackStatus(HTTPRequest& request, RecordingService& recording);

}  // namespace RecordingControlHandlers
}  // namespace zx4
