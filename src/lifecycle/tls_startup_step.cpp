#include "lifecycle/tls_startup_step.hpp"

#include "common/runtime/runtime.hpp"
#include "engine/audio_engine.hpp"
#include "tls/tls_change_ledger.hpp"
#include "tls/tls_startup.hpp"

namespace zx4 {
namespace {

// Parameters by value: the coroutine owns what it uses.
boost::asio::awaitable<std::optional<HttpsPair>> decideAndReport(Runtime* runtime, std::weak_ptr<AudioEngine> engine) {
  auto inputs = TlsStartupInputs::forThisProcess();
  auto pair = co_await resolveTlsStartup(runtime->blocking(), std::move(inputs));
  // Back on the control strand, where the engine's reports live.
  if (const auto alive = engine.lock()) {
    alive->lifecycleReports().machineConditions =
        tlsMachineConditions(TlsServiceLedger::shared().report(), TlsChangeLedger::shared().report());
  }
  co_return pair;
}

}  // namespace

std::function<boost::asio::awaitable<std::optional<HttpsPair>>()> tlsStartupStep(Runtime& runtime,
                                                                                  std::weak_ptr<AudioEngine> engine) {
  return [runtime = &runtime, engine = std::move(engine)] { return decideAndReport(runtime, engine); };
}

}  // namespace zx4
