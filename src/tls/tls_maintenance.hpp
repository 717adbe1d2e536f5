#pragma once
// The two actions an operator takes from the TLS screen: make this
// machine's pair again, and declare another TLS mode. Both work on the state
// directory ("tls.json" and the pair in its folder "tls") and take effect at
// the next start; the change ledger records what is pending until then, and
// the routes answer with the outcome.
//
// The actions run one at a time, in the order they were asked for, each
// whole on the blocking pool: a second regeneration waits for the first
// instead of running the recipe on the same files, and a mode declared
// meanwhile is not written over by the regeneration's own declaration. They
// queue on a strand of the pool, so a waiting action holds no pool thread,
// and the caller's executor only awaits.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>

#include "tls/tls_declaration.hpp"
#include "tls/tls_installation.hpp"
#include "tls/tls_maintenance_outcome.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {

class BlockingPool;

class TLSMaintenance {
 public:
  using Outcome = TLSMaintenanceOutcome;
  using Settings = TLSMaintenanceSettings;

  TLSMaintenance(BlockingPool& pool, Settings settings);

  // One per server's run, over Settings::forThisProcess(ledger); the routes share it.
  static std::shared_ptr<TLSMaintenance> forThisProcess(BlockingPool& pool, TLSChangeLedger& ledger);

  // Runs the recipe with overwriting on a fresh folder, checks that the new
  // key belongs to the new certificate, puts the pair in place of the old
  // one, records it in the ledger and declares it generated. Refused for an
  // unreadable declaration and where the pair may not be replaced (see
  // mayRegenerate); a failure leaves the old pair in place. `served` is the
  // report the start-up recorded.
  boost::asio::awaitable<Outcome> regenerate(TLSServiceReport served);

  // Writes `mode` into the declaration (atomically: a failed write leaves the
  // old file) and records it as pending while it differs from `servedMode`,
  // the mode in effect. Refused for an unreadable declaration.
  boost::asio::awaitable<Outcome> declare(TLSInstallation::Mode mode, TLSInstallation::Mode servedMode);

  // Whether a regeneration is allowed: the declaration was read, lets the
  // engine overwrite, and the served pair was not installed by hand.
  static bool mayRegenerate(const DeclaredInstallation& declared, const TLSServiceReport& served);

 private:
  boost::asio::awaitable<Outcome> oneAtATime(std::function<Outcome()> action);

  Settings settings_;
  boost::asio::strand<boost::asio::io_context::executor_type> queue_;
};

}  // namespace zx4
