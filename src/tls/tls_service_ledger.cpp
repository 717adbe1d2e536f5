#include "tls/tls_service_ledger.hpp"

namespace zx4 {

std::string_view tlsServiceOutcomeText(TlsServiceReport::Outcome outcome) {
  switch (outcome) {
    case TlsServiceReport::Outcome::undetermined:
      return "undetermined";
    case TlsServiceReport::Outcome::served:
      return "served";
    case TlsServiceReport::Outcome::notRequested:
      return "notRequested";
    case TlsServiceReport::Outcome::withheld:
      return "withheld";
    case TlsServiceReport::Outcome::generationFailed:
      return "generationFailed";
  }
  return "undetermined";
}

std::string TlsServiceReport::described() const {
  if (outcome == Outcome::withheld) {
    const std::string reason =
        withheldReason.empty() ? std::string() : "The pair on disk cannot be served: " + withheldReason + ". ";
    return "TLS is configured but no certificate is being served — browser monitoring will not start. " + reason +
           "Install the pair at " + certificatePath + ", or run " + recipePath +
           " and declare \"origin\": \"generated\" in " + declarationPath;
  }
  if (outcome == Outcome::generationFailed) {
    return "TLS is configured but the certificate could not be generated — browser monitoring will not start. "
           "The startup log says what the recipe reported; it ships at " +
           recipePath + " and can be run by hand";
  }
  return "TLS resolved";
}

std::optional<MachineCondition> TlsServiceReport::condition() const {
  if (!announces()) return std::nullopt;
  return MachineCondition{"tls:" + std::string(tlsServiceOutcomeText(outcome)), "TLS",
                          MachineCondition::Tone::warning, described()};
}

TlsServiceReport TlsServiceLedger::report() const {
  const std::lock_guard guard(lock_);
  return stored_;
}

void TlsServiceLedger::replace(TlsServiceReport report) {
  const std::lock_guard guard(lock_);
  stored_ = std::move(report);
}

}  // namespace zx4
