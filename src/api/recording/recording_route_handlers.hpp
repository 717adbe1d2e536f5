#pragma once
// The handlers of the recording settings family, one per route;
// recording_routes.cpp binds them to their paths. Each runs on the control
// strand and answers every refusal itself; a change pushes the settings the
// engine then holds before it answers.

#include <boost/asio/awaitable.hpp>

#include "server/http_message.hpp"

namespace zx4 {

class BlockingPool;
class NamingService;
class SettingsService;
class StateHub;
class TrackTable;

namespace asio = boost::asio;

// The settings (recording_settings_routes.cpp).
asio::awaitable<HTTPResponse> readRecordingSettings(SettingsService& service);
asio::awaitable<HTTPResponse> replaceRecordingSettings(HTTPRequest& request, SettingsService& service,
                                                       const TrackTable& tracks, StateHub& hub, BlockingPool& pool);
asio::awaitable<HTTPResponse> patchRecordingSettings(HTTPRequest& request, SettingsService& service,
                                                     const TrackTable& tracks, StateHub& hub, BlockingPool& pool);

// Read-only looks (recording_preview_routes.cpp).
asio::awaitable<HTTPResponse> previewFileNames(HTTPRequest& request, const NamingService& naming);
asio::awaitable<HTTPResponse> validateRecordingFolders(const SettingsService& service, BlockingPool& pool);

}  // namespace zx4
