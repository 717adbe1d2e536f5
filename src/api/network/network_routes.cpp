#include "api/network/network_routes.hpp"

#include "api/network/network_screen_json.hpp"
#include "api/network/network_screen_report.hpp"
#include "platform/address_report.hpp"
#include "tls/machine_addresses.hpp"

namespace zx4 {
namespace {

asio::awaitable<HttpResponse> networkScreen() {
  const auto report = NetworkScreenReport::assemble(AddressReport::current(), activeNonLoopbackIPv4());
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeNetworkScreen(report));
}

}  // namespace

void registerNetworkRoutes(HttpRouter& router, const ApiServices&) {
  router.get("/api/network", [](HttpRequest&) { return networkScreen(); });
}

}  // namespace zx4
