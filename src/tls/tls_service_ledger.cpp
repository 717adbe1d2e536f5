/*
 * Puts the start-up's TLS outcome into words and keeps it for other threads. A report turns into a
 * machine condition only when it announces, with described() as its text. The ledger hands reports
 * in and out by value under its mutex, so a reader keeps a consistent copy even if the report is
 * replaced afterwards.
 */
#include "tls/tls_service_ledger.hpp"

namespace zx4 {

std::string_view tlsServiceOutcomeText(TLSServiceReport::Outcome outcome) {
  switch (outcome) {
    case TLSServiceReport::Outcome::undetermined:
      return "undetermined";
    case TLSServiceReport::Outcome::served:
      return "served";
    case TLSServiceReport::Outcome::notRequested:
      return "notRequested";
    case TLSServiceReport::Outcome::withheld:
      return "withheld";
    case TLSServiceReport::Outcome::generationFailed:
      return "generationFailed";
  }
  return "undetermined";
}

std::string TLSServiceReport::described() const {
  if (outcome == Outcome::withheld) {
    // Stays empty when the pair was not refused, so the sentence runs straight on to the install
    // advice; otherwise the reason is set between the two.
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

std::optional<MachineCondition> TLSServiceReport::condition() const {
  if (!announces()) return std::nullopt;
  // The outcome's text is part of the key, for example "tls:withheld", so renaming an outcome
  // there changes the condition's key.
  return MachineCondition{"tls:" + std::string(tlsServiceOutcomeText(outcome)), "TLS",
                          MachineCondition::Tone::warning, described()};
}

TLSServiceReport TLSServiceLedger::report() const {
  const std::lock_guard guard(lock_);
  return stored_;
}

void TLSServiceLedger::replace(TLSServiceReport report) {
  const std::lock_guard guard(lock_);
  stored_ = std::move(report);
}

}  // namespace zx4
