#pragma once
// What an operator changed about TLS since this process started (a pair
// made again, a declared mode that differs from the one in effect). None of
// it is served before the next start, and the change report says so.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/machine_report.hpp"
#include "tls/tls_installation.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {

struct TLSChangeReport {
  bool regeneratedPair = false;
  std::optional<TLSInstallation::Mode> declaredMode;

  // One sentence per pending change: the pair first, then the mode.
  std::vector<std::string> pending() const;
  // The pending sentences and the restart sentence, joined with blanks.
  std::string described() const;
  // Key "tls:pending:" + "pair" and/or "mode:<mode>" joined with "+";
  // only while a change is pending.
  std::optional<MachineCondition> condition() const;

  friend bool operator==(const TLSChangeReport&, const TLSChangeReport&) = default;
};

class TLSChangeLedger {
 public:
  TLSChangeReport report() const;
  // The declared mode is pending only while it differs from the served one.
  void recordDeclaredMode(TLSInstallation::Mode declared, TLSInstallation::Mode served);
  void markPairRegenerated();

 private:
  mutable std::mutex lock_;
  TLSChangeReport stored_;
};

// Both ledgers of a server's run: the run owns them, hands the pair to the
// TLS start-up step and to the TLS routes (`APIServices::tls`).
struct TLSLedgers {
  TLSServiceLedger service;
  TLSChangeLedger change;
};

// The TLS conditions of the machine report: the service's, then the change's.
std::vector<MachineCondition> tlsMachineConditions(const TLSServiceReport& service, const TLSChangeReport& change);

}  // namespace zx4
