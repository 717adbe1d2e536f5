// The engine's configuration as it runs, and the write of the wanted one,
// which the next start uses. A write on a stopped engine also becomes the
// engine's rate and buffer size at once, so clients are told; a running
// engine keeps what it runs with, and nothing is pushed.

#include <exception>
#include <optional>

#include "api/engine/engine_route_handlers.hpp"
#include "api/engine/wanted_configuration_query.hpp"
#include "api/live/state_hub.hpp"
#include "api/live/state_messages.hpp"
#include "api/request_failure_log.hpp"
#include "common/logging/log.hpp"
#include "devices/whole_number.hpp"
#include "engine/services/output_unit_service.hpp"
#include "engine/services/settings_service.hpp"
#include "engine/services/status_service.hpp"
#include "server/json_serializer.hpp"
#include "server/response_builder.hpp"

namespace zx4::EngineRouteHandlers {
namespace {

// Built outside the coroutines: g++ 12 cannot keep an initializer list in a
// coroutine frame.
std::string configuredBody(const AudioConfig& config) {
  return JSONSerializer::serializeStatus("configured",
                                         {{"sampleRate", config.sampleRate},
                                          {"bufferSize", config.bufferSize},
                                          {"inputDeviceUID", config.inputDeviceUID.value_or("")},
                                          {"outputDeviceUID", config.outputDeviceUID.value_or("")},
                                          {"appliesOnNextStart", true}});
}

std::string rateAndBufferChange(const AudioConfig& config) {
  return JSONSerializer::serializeStateChange(
      {{"sampleRate", wholePart(config.sampleRate)}, {"bufferSize", config.bufferSize}});
}

HTTPResponse writeFailed(const std::exception& error) {
  logRequestFailure("Failed to write wanted audio configuration", error);
  return HTTPResponse::json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
}

void logWritten(const AudioConfig& config, bool engineRunning) {
  Log::api().info("Wanted audio configuration written", {{"sampleRate", wholePart(config.sampleRate)},
                                                          {"bufferSize", config.bufferSize},
                                                          {"engineRunning", engineRunning ? "true" : "false"}});
}

asio::awaitable<HTTPResponse> writeWanted(HTTPRequest& request, OutputUnitService& outputUnit, StateHub& hub) {
  std::optional<AudioConfig> saved;
  try {
    const auto wanted = WantedConfigurationQuery::parse(QueryParser::parse(request.query));
    saved = co_await outputUnit.writeDesiredAudioConfig(wanted.inputDeviceID, wanted.outputDeviceID,
                                                        wanted.sampleRate, wanted.bufferSize);
  } catch (const std::exception& error) {
    co_return writeFailed(error);
  }
  // Read after the write returned: other engine operations may have run.
  const bool engineRunning = outputUnit.running();
  logWritten(*saved, engineRunning);
  if (!engineRunning) hub.broadcast(rateAndBufferChange(*saved));
  co_return HTTPResponse::json(HTTPStatuses::ok, configuredBody(*saved));
}

}  // namespace

HTTPHandler engineConfiguration(std::shared_ptr<StatusService> status, std::shared_ptr<SettingsService> settings) {
  return [status, settings](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    const std::string body =
        JSONSerializer::serializeConfig(status->getEngineStatus(), settings->globalSettings().monitorJitter);
    co_return HTTPResponse::json(HTTPStatuses::ok, body);
  };
}

HTTPHandler writeWantedConfiguration(std::shared_ptr<OutputUnitService> outputUnit, std::shared_ptr<StateHub> hub) {
  return [outputUnit, hub](HTTPRequest& request) { return writeWanted(request, *outputUnit, *hub); };
}

}  // namespace zx4::EngineRouteHandlers
