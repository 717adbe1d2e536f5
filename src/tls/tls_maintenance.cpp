#include "tls/tls_maintenance.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/paths.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "tls/tls_maintenance_actions.hpp"
#include "tls/tls_regeneration_rule.hpp"

namespace zx4 {

namespace asio = boost::asio;

TLSMaintenanceSettings TLSMaintenanceSettings::forThisProcess(TLSChangeLedger& ledger) {
  TLSMaintenanceSettings settings;
  settings.stateDirectory = paths::stateDirectory();
  settings.provisioner = CertificateProvisioner::installedRecipe();
  settings.ledger = &ledger;
  settings.recipePath = installedRecipePath();
  return settings;
}

TLSMaintenance::TLSMaintenance(BlockingPool& pool, Settings settings)
    : settings_(std::move(settings)), queue_(asio::make_strand(pool.executor())) {}

std::shared_ptr<TLSMaintenance> TLSMaintenance::forThisProcess(BlockingPool& pool, TLSChangeLedger& ledger) {
  return std::make_shared<TLSMaintenance>(pool, Settings::forThisProcess(ledger));
}

asio::awaitable<TLSMaintenance::Outcome> TLSMaintenance::regenerate(TLSServiceReport served) {
  std::function<Outcome()> action = [this, served = std::move(served)] { return regenerateTlsPair(settings_, served); };
  co_return co_await oneAtATime(std::move(action));
}

asio::awaitable<TLSMaintenance::Outcome> TLSMaintenance::declare(TLSInstallation::Mode mode,
                                                                 TLSInstallation::Mode servedMode) {
  std::function<Outcome()> action = [this, mode, servedMode] { return declareTlsMode(settings_, mode, servedMode); };
  co_return co_await oneAtATime(std::move(action));
}

bool TLSMaintenance::mayRegenerate(const DeclaredInstallation& declared, const TLSServiceReport& served) {
  return mayRegenerateTlsPair(declared, served);
}

asio::awaitable<TLSMaintenance::Outcome> TLSMaintenance::oneAtATime(std::function<Outcome()> action) {
  // The action runs inside one handler of the strand, without suspending:
  // the strand stays taken until it ends, and the next one waits in the
  // strand's queue rather than on a pool thread. `action` lives in this
  // frame until then (captured by reference, as in BlockingPool::run).
  co_return co_await asio::co_spawn(
      queue_, [&action]() -> asio::awaitable<Outcome> { co_return action(); }, asio::use_awaitable);
}

}  // namespace zx4
