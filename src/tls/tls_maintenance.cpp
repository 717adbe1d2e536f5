#include "tls/tls_maintenance.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/paths.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "tls/tls_maintenance_actions.hpp"
#include "tls/tls_regeneration_rule.hpp"

namespace zx4 {

namespace asio = boost::asio;

TlsMaintenanceSettings TlsMaintenanceSettings::forThisProcess(TlsChangeLedger& ledger) {
  TlsMaintenanceSettings settings;
  settings.stateDirectory = paths::stateDirectory();
  settings.provisioner = CertificateProvisioner::installedRecipe();
  settings.ledger = &ledger;
  settings.recipePath = installedRecipePath();
  return settings;
}

TlsMaintenance::TlsMaintenance(BlockingPool& pool, Settings settings)
    : settings_(std::move(settings)), queue_(asio::make_strand(pool.executor())) {}

std::shared_ptr<TlsMaintenance> TlsMaintenance::forThisProcess(BlockingPool& pool, TlsChangeLedger& ledger) {
  return std::make_shared<TlsMaintenance>(pool, Settings::forThisProcess(ledger));
}

asio::awaitable<TlsMaintenance::Outcome> TlsMaintenance::regenerate(TlsServiceReport served) {
  std::function<Outcome()> action = [this, served = std::move(served)] { return regenerateTlsPair(settings_, served); };
  co_return co_await oneAtATime(std::move(action));
}

asio::awaitable<TlsMaintenance::Outcome> TlsMaintenance::declare(TlsInstallation::Mode mode,
                                                                 TlsInstallation::Mode servedMode) {
  std::function<Outcome()> action = [this, mode, servedMode] { return declareTlsMode(settings_, mode, servedMode); };
  co_return co_await oneAtATime(std::move(action));
}

bool TlsMaintenance::mayRegenerate(const DeclaredInstallation& declared, const TlsServiceReport& served) {
  return mayRegenerateTlsPair(declared, served);
}

asio::awaitable<TlsMaintenance::Outcome> TlsMaintenance::oneAtATime(std::function<Outcome()> action) {
  // The action runs inside one handler of the strand, without suspending:
  // the strand stays taken until it ends, and the next one waits in the
  // strand's queue rather than on a pool thread. `action` lives in this
  // frame until then (captured by reference, as in BlockingPool::run).
  co_return co_await asio::co_spawn(
      queue_, [&action]() -> asio::awaitable<Outcome> { co_return action(); }, asio::use_awaitable);
}

}  // namespace zx4
