/*
 * Wraps the TLS start-up decision in a callable that starts a new coroutine on each call, yields
 * the resolved pair, if any, and updates the engine's conditions on the way.
 */
#include "lifecycle/tls_startup_step.hpp"

#include "common/runtime/runtime.hpp"
#include "engine/audio_engine.hpp"
#include "tls/tls_change_ledger.hpp"
#include "tls/tls_startup.hpp"

namespace zx4 {
namespace {

// Parameters by value: the coroutine owns what it uses.
boost::asio::awaitable<std::optional<HTTPSPair>> decideAndReport(Runtime* runtime, std::weak_ptr<AudioEngine> engine,
                                                                 std::shared_ptr<TLSLedgers> ledgers) {
  auto inputs = TLSStartupInputs::forThisProcess(ledgers->service);
  auto pair = co_await resolveTlsStartup(runtime->blocking(), std::move(inputs));
  // Back on the control strand, where the engine's reports live.
  if (const auto alive = engine.lock()) {
    // Both reports are read only once the decision has finished. If the engine has gone by then,
    // this is skipped and the pair is still returned.
    alive->lifecycleReports().machineConditions =
        tlsMachineConditions(ledgers->service.report(), ledgers->change.report());
  }
  co_return pair;
}

}  // namespace

std::function<boost::asio::awaitable<std::optional<HTTPSPair>>()> tlsStartupStep(Runtime& runtime,
                                                                                  std::weak_ptr<AudioEngine> engine,
                                                                                  std::shared_ptr<TLSLedgers> ledgers) {
  // The runtime is captured as a plain pointer, so it must outlive this function and every
  // coroutine started from it.
  return [runtime = &runtime, engine = std::move(engine), ledgers = std::move(ledgers)] {
    return decideAndReport(runtime, engine, ledgers);
  };
}

}  // namespace zx4
