#pragma once
// What the TLS start-up decided for this process (served a pair, plain HTTP
// by declaration, withheld, failed to make a pair), kept for the life of the
// server's run in one lock-guarded ledger, which the run owns (`TLSLedgers`)
// and hands to the start-up and the TLS routes. The engine status and the
// TLS screen read copies; only the start-up writes, once, before the
// listeners open.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/machine_report.hpp"
#include "tls/certificate_coverage.hpp"
#include "tls/tls_installation.hpp"

namespace zx4 {

struct TLSServiceReport {
  enum class Outcome { undetermined, served, notRequested, withheld, generationFailed };

  Outcome outcome = Outcome::undetermined;
  // The served certificate or, when none is served, this machine's own.
  std::string certificatePath;
  std::string declarationPath;
  TLSInstallation::Mode mode = TLSInstallation::Mode::automatic;  // as declared at start
  std::optional<TLSInstallation::Origin> origin;                  // of the served pair
  std::optional<CertificateCoverage> coverage;                    // of the served certificate
  // The recipe's path, named in the sentences that tell the operator what to run.
  std::string recipePath;
  // Why the pair on disk could not be served, when that is why TLS is
  // withheld; empty otherwise.
  std::string withheldReason;

  // Withheld and generationFailed need the operator.
  bool announces() const { return outcome == Outcome::withheld || outcome == Outcome::generationFailed; }
  std::string described() const;
  // Key "tls:<outcome>", title "TLS", tone warning; only when it announces.
  std::optional<MachineCondition> condition() const;

  friend bool operator==(const TLSServiceReport&, const TLSServiceReport&) = default;
};

std::string_view tlsServiceOutcomeText(TLSServiceReport::Outcome outcome);

class TLSServiceLedger {
 public:
  TLSServiceReport report() const;
  void replace(TLSServiceReport report);

 private:
  mutable std::mutex lock_;
  TLSServiceReport stored_;
};

}  // namespace zx4
