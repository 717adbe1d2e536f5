// The restart readiness and the restart request. A restart is an ordered
// exit with the restart status, which the supervisor (packaging/zx4.service
// or scripts/run) answers by starting the process again. It is refused while
// any track is armed or recording, since the engine never disarms or stops a
// track on the operator's behalf, and when no supervisor would start the
// process again, since the engine would then stay stopped for good. While
// the engine stands stopped by a lost device its armed tracks hold no restart
// back: the next boot arms them again.

#include <chrono>

#include "api/engine/engine_route_handlers.hpp"
#include "common/logging/log.hpp"
#include "common/process/shutdown_reason.hpp"
#include "common/process/shutdown_requester.hpp"
#include "common/runtime/runtime.hpp"
#include "engine/restart_verdict.hpp"
#include "engine/services/status_service.hpp"
#include "engine/services/track_service.hpp"
#include "server/json_serializer.hpp"
#include "server/response_builder.hpp"

namespace zx4::EngineRouteHandlers {
namespace {

// Long enough for the accepted answer to leave before the shutdown closes
// the listeners.
constexpr std::chrono::milliseconds kShutdownDelay{250};

// The counts are taken once, in one turn of the strand, so they agree with
// each other; the decision is not repeated before the shutdown. A track
// whose take ended with the device, or waits for a stopped engine, records
// nothing: it shows armed and keeps its state for the next boot. After a
// lost device, the next boot arms such a track again with the armed ones,
// so it counts with them; otherwise it holds no restart back.
RestartVerdict currentVerdict(const TrackService& tracks, StatusService& status) {
  const TrackStateStats stats = tracks.trackTable().stateStats();
  const bool supervised = status.lifecycleReports().supervision.supervised();
  const EngineStanding standing = engineStandingOf(status.running(), status.lastStopReason());
  const int notArmedAgain = standing == EngineStanding::stoppedByDeviceLoss ? 0 : stats.waitingForEngine;
  return RestartVerdict::choose(stats.armed - notArmedAgain, stats.recording, supervised, standing);
}

std::string readinessBody(const RestartVerdict& verdict) {
  return JSONSerializer::serializeStatus(verdict.statusWord(),
                                         {{"canRestart", verdict.kind() == RestartVerdict::Kind::ready},
                                          {"armedTracks", verdict.armed()},
                                          {"recordingTracks", verdict.recording()},
                                          {"message", verdict.message()}});
}

std::string acceptedBody() {
  return JSONSerializer::serializeStatus("restarting", {{"exitCode", exitStatus(ShutdownReason::restart)}});
}

HTTPResponse refusal(const EngineRestartError& error) {
  Log::api().info("Restart refused", {{"armedTracks", error.armed()}, {"recordingTracks", error.recording()}});
  return HTTPResponse::json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
}

// Outlives the request: the answer is returned while this sleeps.
void scheduleRestart(const asio::any_io_executor& executor, std::shared_ptr<ShutdownRequester> lifecycle) {
  auto restart = [lifecycle = std::move(lifecycle)]() -> asio::awaitable<void> {
    try {
      co_await sleepFor(kShutdownDelay);
    } catch (const std::exception&) {
      // A sleep cut short still ends in the restart that was promised.
    }
    co_await lifecycle->shutdown(ShutdownReason::restart);
  };
  spawnDetached(executor, std::move(restart), "engine restart");
}

}  // namespace

HTTPHandler restartReadiness(std::shared_ptr<TrackService> tracks, std::shared_ptr<StatusService> status) {
  return [tracks, status](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, readinessBody(currentVerdict(*tracks, *status)));
  };
}

HTTPHandler restartRequest(std::shared_ptr<TrackService> tracks, std::shared_ptr<StatusService> status,
                           std::shared_ptr<ShutdownRequester> lifecycle) {
  return [tracks, status, lifecycle](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    const RestartVerdict verdict = currentVerdict(*tracks, *status);
    try {
      admitRestart(verdict);
    } catch (const EngineRestartError& error) {
      co_return refusal(error);
    }
    Log::api().info("Restart accepted — ordered shutdown will follow the response",
                    {{"exitCode", exitStatus(ShutdownReason::restart)}});
    lifecycle->promiseShutdown();
    scheduleRestart(co_await asio::this_coro::executor, lifecycle);
    co_return HTTPResponse::json(httpStatus(202), acceptedBody());
  };
}

}  // namespace zx4::EngineRouteHandlers
