/*
 * Answers the network screen's one route in a single pass: the address configuration and the list
 * of active addresses are joined into a report, which is serialised into a 200 whatever it says.
 */
#include "api/network/network_routes.hpp"

#include "api/network/network_screen_json.hpp"
#include "api/network/network_screen_report.hpp"
#include "platform/address_report.hpp"
#include "tls/machine_addresses.hpp"

namespace zx4 {
namespace {

asio::awaitable<HTTPResponse> networkScreen() {
  const auto report = NetworkScreenReport::assemble(AddressReport::current(), activeNonLoopbackIPv4());
  co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeNetworkScreen(report));
}

}  // namespace

void registerNetworkRoutes(HTTPRouter& router, const APIServices&) {
  router.get("/api/network", [](HTTPRequest&) { return networkScreen(); });
}

}  // namespace zx4
