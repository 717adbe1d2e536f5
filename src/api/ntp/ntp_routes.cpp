/*
 * Serves the server test, the service's status, a sync on demand and the corrected time. The
 * status and time routes answer at once from what the service holds, while the test and the sync
 * suspend until their exchange ends. One flag, shared by the test requests of a registration,
 * keeps a second test from starting while one is suspended.
 */
#include "api/ntp/ntp_routes.hpp"

#include <memory>
#include <string>

#include "api/compact_error.hpp"
#include "api/ntp/ntp_json.hpp"
#include "common/json/json_writer.hpp"
#include "ntp/ntp_server_name.hpp"
#include "ntp/ntp_service.hpp"
#include "server/query_parser.hpp"

namespace zx4 {
namespace {

HTTPResponse refusal(std::string_view message) { return compactError(HTTPStatuses::badRequest, message); }

// Marks a server test as running for as long as it lives, so the flag is
// cleared however the handler ends.
class RunningTest {
 public:
  explicit RunningTest(std::shared_ptr<bool> running) : running_(std::move(running)) { *running_ = true; }
  ~RunningTest() { *running_ = false; }
  // A copy's destructor would clear the flag while the first guard's test still runs.
  RunningTest(const RunningTest&) = delete;
  RunningTest& operator=(const RunningTest&) = delete;

 private:
  std::shared_ptr<bool> running_;
};

// The pointers are taken by value, so the coroutine's own frame keeps the service and the flag
// alive across the suspension.
asio::awaitable<HTTPResponse> testServer(HTTPRequest& request, std::shared_ptr<NTPService> service,
                                         std::shared_ptr<bool> running) {
  const auto query = QueryParser::parse(request.query);
  const auto found = query.find("server");
  const std::string server = found == query.end() ? std::string(NTPService::kDefaultServer) : found->second;
  // The name is checked before the flag, so a bad name gets its 400 even while another test runs.
  if (!isPlausibleNTPServerName(server)) co_return refusal(kImplausibleNTPServerMessage);
  // The request is sound; it only comes while the state holds another test.
  if (*running) {
    co_return compactError(HTTPStatuses::conflict,
                           "An NTP server test is already running; wait for its answer, then try again.");
  }
  // Nothing suspends between the look at the flag and this line, so handlers that share one strand
  // cannot both pass. The guard lives in the coroutine frame and holds the flag through the
  // co_await below.
  const RunningTest guard(running);
  const auto probe = service->newTestProbe();
  const NTPResult result = co_await probe->test(server);
  // A failed test answers 503 but still carries the full result body with its error.
  const auto status = result.success ? HTTPStatuses::ok : HTTPStatuses::serviceUnavailable;
  co_return HTTPResponse::json(status, NTPJSON::testResult(server, result));
}

asio::awaitable<HTTPResponse> syncNow(std::shared_ptr<NTPService> service) {
  const NTPSyncStatus status = co_await service->sync();
  co_return HTTPResponse::json(status.synced ? HTTPStatuses::ok : HTTPStatuses::serviceUnavailable,
                               NTPJSON::status(status));
}

}  // namespace

void registerNTPRoutes(HTTPRouter& router, const APIServices& services) {
  const auto service = services.ntp;
  const auto running = std::make_shared<bool>(false);
  router.get("/api/ntp/test",
             [service, running](HTTPRequest& request) { return testServer(request, service, running); });
  router.get("/api/ntp/status", [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, NTPJSON::status(service->status()));
  });
  router.post("/api/ntp/sync", [service](HTTPRequest&) { return syncNow(service); });
  router.get("/api/time/now", [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, NTPJSON::timeNow(service->status()));
  });
}

}  // namespace zx4
