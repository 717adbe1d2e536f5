#include "lifecycle/shutdown_signals.hpp"

#include <csignal>

#include "common/logging/log.hpp"
#include "engine/restart_verdict.hpp"
#include "lifecycle/ordered_shutdown.hpp"

namespace zx4 {
namespace {

asio::awaitable<void> askForShutdown(std::shared_ptr<OrderedShutdown> shutdown, ShutdownReason reason) {
  co_await shutdown->shutdown(reason);
}

void requestShutdown(ControlExecutor executor, const std::weak_ptr<OrderedShutdown>& target, int signalNumber,
                     ShutdownReason reason) {
  auto shutdown = target.lock();
  if (!shutdown) return;
  Log::server().info("Signal received — starting ordered shutdown",
                     {{"signal", signalNumber}, {"reason", shutdownReasonText(reason)}});
  // The handler does not wait for the shutdown. An awaitable, not a lambda:
  // g++ 12 destroys a spawned lambda's owning captures twice.
  spawnDetached(executor, askForShutdown(std::move(shutdown), reason), "signal shutdown request");
}

// Nothing would bring the process back after a restart exit: the request is
// answered as the restart route answers it, and the process keeps serving.
void refuseRestart(int signalNumber) {
  const RestartVerdict verdict = RestartVerdict::choose(0, 0, /*supervised=*/false);
  Log::server().warning("Signal received — restart refused, the process keeps running",
                        {{"signal", signalNumber},
                         {"verdict", verdict.statusWord()},
                         {"message", verdict.message()}});
}

}  // namespace

const std::vector<ShutdownSignals::Row>& ShutdownSignals::table() {
  static const std::vector<Row> rows{
      {SIGTERM, ShutdownReason::quit}, {SIGINT, ShutdownReason::quit}, {SIGHUP, ShutdownReason::restart}};
  return rows;
}

void ShutdownSignals::install(std::weak_ptr<OrderedShutdown> shutdown, const SupervisionReport& supervision) {
  if (!sources_.empty()) return;
  for (const auto& row : table()) {
    const bool refused = row.reason == ShutdownReason::restart && !supervision.supervised();
    auto handler = [executor = executor_, shutdown, reason = row.reason, refused](int signalNumber) {
      if (refused) {
        refuseRestart(signalNumber);
        return;
      }
      requestShutdown(executor, shutdown, signalNumber, reason);
    };
    sources_.push_back(std::make_unique<platform::SignalSource>(executor_, row.signalNumber, std::move(handler)));
  }
  Log::server().info("Shutdown signals armed", {{"sigterm", "quit"}, {"sigint", "quit"}, {"sighup", "restart"}});
}

}  // namespace zx4
