/*
 * Finishes a TLS action by publishing the new machine report and then mapping the outcome to an
 * HTTP answer. Refusals and failures are answered at once from the outcome's reason, while a
 * completed action waits for the screen to be built.
 */
#include "api/tls/tls_action_answer.hpp"

#include "api/engine/engine_messages.hpp"
#include "api/live/state_hub.hpp"
#include "api/tls/tls_screen_answer.hpp"
#include "api/tls/tls_screen_json.hpp"
#include "common/logging/log.hpp"
#include "engine/services/status_service.hpp"
#include "tls/tls_change_ledger.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {
namespace {

using Kind = TLSMaintenanceOutcome::Kind;

// Runs on the control strand, where the engine's reports live.
void publishMachineReport(const TLSLedgers& ledgers, StatusService& status, StateHub& hub) {
  const auto service = ledgers.service.report();
  const auto change = ledgers.change.report();
  // The conditions are stored before the report is asked for, because the broadcast is built from
  // the engine's status and should already show this action's effect.
  status.lifecycleReports().machineConditions = tlsMachineConditions(service, change);
  hub.broadcast(machineStateMessage(status.machineReport()));
}

HTTPResponse reasonAnswer(HTTPStatus status, const std::string& reason) {
  return HTTPResponse::json(status, JSONSerializer::serializeTlsError(reason, MachineCondition::Tone::warning));
}

}  // namespace

// The outcome is taken by value and so lives in the coroutine frame. The other arguments are
// references, which the caller must keep valid until the answer is complete.
boost::asio::awaitable<HTTPResponse> answerTlsAction(TLSMaintenanceOutcome outcome, const TLSLedgers& ledgers,
                                                     StatusService& status, StateHub& hub, BlockingPool& pool) {
  publishMachineReport(ledgers, status, hub);
  if (outcome.kind == Kind::refused) {
    Log::api().warning("A TLS action was refused", {{"reason", outcome.reason}});
    co_return reasonAnswer(HTTPStatuses::conflict, outcome.reason);
  }
  if (outcome.kind == Kind::failed) {
    Log::api().error("A TLS action failed", {{"reason", outcome.reason}});
    co_return reasonAnswer(HTTPStatuses::internalServerError, outcome.reason);
  }
  // Reached by an outcome that is neither refused nor failed; the screen is read anew, so it
  // includes what the action changed on disk.
  co_return HTTPResponse::json(HTTPStatuses::ok, co_await tlsScreenText(pool, ledgers.service));
}

}  // namespace zx4
