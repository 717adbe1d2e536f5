#pragma once
// How the TLS actions answer. Whatever the outcome, the machine report is
// first built again from both TLS ledgers (the service's, then the change's),
// kept as the engine status's conditions and pushed to every "/ws/levels"
// client; then a refusal answers 409, a failure 500 (both with the reason
// and tone "warning", and logged), and a completed action 200 with the
// screen as it now stands.

#include <boost/asio/awaitable.hpp>

#include "server/http_message.hpp"
#include "tls/tls_maintenance_outcome.hpp"

namespace zx4 {

class BlockingPool;
class StateHub;
class StatusService;
struct TLSLedgers;

boost::asio::awaitable<HTTPResponse> answerTlsAction(TLSMaintenanceOutcome outcome, const TLSLedgers& ledgers,
                                                     StatusService& status, StateHub& hub, BlockingPool& pool);

}  // namespace zx4
