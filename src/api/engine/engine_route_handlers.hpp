#pragma once
// The handlers of the engine family, one factory each. None reads a request
// body; every answer is JSON written by hand.

#include <memory>

#include "server/http_router.hpp"

namespace zx4 {

class OutputUnitService;
class SettingsService;
class ShutdownRequester;
class StateHub;
class StatusService;
class TrackService;
struct VersionInfo;

namespace EngineRouteHandlers {

// Liveness and build (engine_routes.cpp).
HTTPHandler health(const VersionInfo& version);
HTTPHandler version(const VersionInfo& version);

// Restart readiness and request (engine_restart_routes.cpp).
HTTPHandler restartReadiness(std::shared_ptr<TrackService> tracks, std::shared_ptr<StatusService> status);
HTTPHandler restartRequest(std::shared_ptr<TrackService> tracks, std::shared_ptr<StatusService> status,
                           std::shared_ptr<ShutdownRequester> lifecycle);

// The engine's configuration and the wanted one (engine_config_routes.cpp).
HTTPHandler engineConfiguration(std::shared_ptr<StatusService> status, std::shared_ptr<SettingsService> settings);
HTTPHandler writeWantedConfiguration(std::shared_ptr<OutputUnitService> outputUnit, std::shared_ptr<StateHub> hub);

}  // namespace EngineRouteHandlers
}  // namespace zx4
