/*
 * Answers the device list and the clock advisory by querying the audio hardware on a blocking
 * pool. Each handler only prepares a job, hands it to the pool and waits for the finished
 * HTTPResponse. The jobs share ownership of the hardware object, and the device ids they need are
 * copied into them.
 */
#include "api/devices/device_routes.hpp"

#include <exception>

#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "devices/audio_device_enumerator.hpp"
#include "devices/clock_advisory.hpp"
#include "devices/device_json.hpp"
#include "devices/device_topology.hpp"
#include "server/json_serializer.hpp"
#include "server/query_parser.hpp"
#include "server/response_builder.hpp"

namespace zx4 {
namespace {

// Both answers are built whole on the blocking pool: the hardware queries
// may block, and the strand only hands the answer on.
HTTPResponse deviceListAnswer(platform::AudioHardware& hardware) {
  // Caught inside the job, so a failed listing is logged and answered with the status its error
  // maps to.
  try {
    const auto devices = AudioDeviceEnumerator(hardware).listAllDevices();
    Log::api().debug("Listed devices", {{"count", devices.size()}});
    return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeDevices(devices));
  } catch (const std::exception& error) {
    Log::api().error("Failed to list devices", {{"error", error.what()}});
    return HTTPResponse::json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
  }
}

// Only a fully named pair is probed; otherwise one clock governs.
HTTPResponse clockAdvisoryAnswer(platform::AudioHardware& hardware, std::uint32_t inputID, std::uint32_t outputID) {
  ClockAdvisory advisory = ClockAdvisory::singleClock();
  // An id of 0 means no device was named: input 5 with output 0 probes nothing and keeps
  // singleClock().
  if (inputID != 0 && outputID != 0) {
    const DeviceTopology input = DeviceTopology::probe(hardware, inputID);
    const DeviceTopology output = DeviceTopology::probe(hardware, outputID);
    advisory = ClockAdvisory::evaluate(input, output);
  }
  return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeClockAdvisory(advisory));
}

}  // namespace

void registerDeviceRoutes(HTTPRouter& router, const APIServices& services) {
  // A bare pointer, unlike the shared hardware, so the pool must outlive the handlers registered
  // here.
  BlockingPool* const pool = services.blockingPool;
  const std::shared_ptr<platform::AudioHardware> hardware = services.hardware;
  router.get("/api/devices", [pool, hardware](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    auto work = [hardware] { return deviceListAnswer(*hardware); };
    co_return co_await pool->run(std::move(work));
  });
  router.get("/api/devices/clock-advisory", [pool, hardware](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto query = QueryParser::parse(request.query);
    // A parameter left out reads as 0. Both ids are taken from the request before the job is made,
    // so the job itself does not touch the request.
    const std::uint32_t inputID = QueryParser::uint32(query, "inputDeviceId", 0);
    const std::uint32_t outputID = QueryParser::uint32(query, "outputDeviceId", 0);
    auto work = [hardware, inputID, outputID] { return clockAdvisoryAnswer(*hardware, inputID, outputID); };
    co_return co_await pool->run(std::move(work));
  });
}

}  // namespace zx4
