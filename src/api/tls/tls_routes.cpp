/*
 * Connects the TLS screen and its two actions to the router. The screen route needs just the pool
 * and the ledgers, while both actions share one bundle of services made at registration. An action
 * reads the service ledger, waits for the maintenance object to do the work, and passes the
 * outcome to answerTlsAction, which publishes and answers.
 */
#include "api/tls/tls_routes.hpp"

#include <memory>

#include "api/tls/tls_action_answer.hpp"
#include "api/tls/tls_mode_request.hpp"
#include "api/tls/tls_screen_answer.hpp"
#include "api/tls/tls_screen_json.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "server/http_message.hpp"
#include "tls/tls_maintenance.hpp"
#include "tls/tls_change_ledger.hpp"

namespace zx4 {
namespace {

// What the action routes use, shared by their handlers.
struct ActionServices {
  std::shared_ptr<TLSLedgers> ledgers;
  std::shared_ptr<TLSMaintenance> maintenance;
  std::shared_ptr<StatusService> status;
  std::shared_ptr<StateHub> hub;
  // A plain pointer that owns nothing: the pool has to outlive the handlers.
  BlockingPool* pool = nullptr;
};

// Holding the bundle by value keeps the ledgers, the status and the hub alive through both waits,
// which matters because answerTlsAction receives them as references.
asio::awaitable<HTTPResponse> regenerate(std::shared_ptr<const ActionServices> services) {
  // Taken before the wait, so the maintenance works from what was being served when the request
  // was handled.
  TLSServiceReport served = services->ledgers->service.report();
  auto outcome = co_await services->maintenance->regenerate(std::move(served));
  co_return co_await answerTlsAction(std::move(outcome), *services->ledgers, *services->status, *services->hub,
                                     *services->pool);
}

asio::awaitable<HTTPResponse> declareMode(HTTPRequest& request, std::shared_ptr<const ActionServices> services) {
  const auto mode = decodeTlsModeRequest(request);
  if (!mode) {
    // Nothing is written, recorded or pushed.
    co_return HTTPResponse::json(HTTPStatuses::badRequest,
                                 JSONSerializer::serializeTlsError(kTlsModeRefusal, MachineCondition::Tone::warning));
  }
  // The mode in effect comes from the service ledger, not from the declaration on disk, which may
  // already name another mode that awaits the next start.
  const auto inEffect = services->ledgers->service.report().mode;
  auto outcome = co_await services->maintenance->declare(*mode, inEffect);
  co_return co_await answerTlsAction(std::move(outcome), *services->ledgers, *services->status, *services->hub,
                                     *services->pool);
}

}  // namespace

void registerTLSRoutes(HTTPRouter& router, const APIServices& services) {
  BlockingPool* pool = services.blockingPool;
  const std::shared_ptr<TLSLedgers> ledgers = services.tls;
  // The coroutine uses the ledgers through this lambda's capture, and tlsScreenText refers to them
  // after its wait, so the handler object must outlive the request.
  router.get("/api/tls", [pool, ledgers](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, co_await tlsScreenText(*pool, ledgers->service));
  });
  // Made once and shared as const, so both action routes use the same maintenance object, tied to
  // the change ledger that answerTlsAction later reads.
  const auto actions = std::make_shared<const ActionServices>(ActionServices{
      ledgers, TLSMaintenance::forThisProcess(*pool, ledgers->change), services.status, services.stateHub, pool});
  router.post("/api/tls/regenerate", [actions](HTTPRequest&) { return regenerate(actions); });
  router.put(
      "/api/tls/mode", [actions](HTTPRequest& request) { return declareMode(request, actions); },
      RouteOptions{kTlsModeBodyLimit});
}

}  // namespace zx4
