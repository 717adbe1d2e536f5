#pragma once
// The handlers of the recording settings family, one per route;
// recording_routes.cpp binds them to their paths. Each runs on the control
// strand and answers every refusal itself; a change pushes the settings the
// engine then holds before it answers.

#include <boost/asio/awaitable.hpp>

#include "server/http_message.hpp"

namespace zx4 {

class AudioEngine;
class BlockingPool;
class StateHub;

namespace asio = boost::asio;

// The settings (recording_settings_routes.cpp).
asio::awaitable<HttpResponse> readRecordingSettings(AudioEngine& engine);
asio::awaitable<HttpResponse> replaceRecordingSettings(HttpRequest& request, AudioEngine& engine, StateHub& hub,
                                                       BlockingPool& pool);
asio::awaitable<HttpResponse> patchRecordingSettings(HttpRequest& request, AudioEngine& engine, StateHub& hub,
                                                     BlockingPool& pool);

// Read-only looks (recording_preview_routes.cpp).
asio::awaitable<HttpResponse> previewFileNames(HttpRequest& request, AudioEngine& engine);
asio::awaitable<HttpResponse> validateRecordingFolders(AudioEngine& engine, BlockingPool& pool);

}  // namespace zx4
