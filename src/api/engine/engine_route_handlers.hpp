#pragma once
// The handlers of the engine family, one factory each. None reads a request
// body; every answer is JSON written by hand.

#include <memory>

#include "server/http_router.hpp"

namespace zx4 {

class AudioEngine;
class ShutdownRequester;
class StateHub;
struct VersionInfo;

namespace EngineRouteHandlers {

// Liveness and build (engine_routes.cpp).
HttpHandler health(const VersionInfo& version);
HttpHandler version(const VersionInfo& version);

// Restart readiness and request (engine_restart_routes.cpp).
HttpHandler restartReadiness(std::shared_ptr<AudioEngine> engine);
HttpHandler restartRequest(std::shared_ptr<AudioEngine> engine, std::shared_ptr<ShutdownRequester> lifecycle);

// The engine's configuration and the wanted one (engine_config_routes.cpp).
HttpHandler engineConfiguration(std::shared_ptr<AudioEngine> engine);
HttpHandler writeWantedConfiguration(std::shared_ptr<AudioEngine> engine, std::shared_ptr<StateHub> hub);

}  // namespace EngineRouteHandlers
}  // namespace zx4
