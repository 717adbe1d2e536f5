/*
 * Carries out the operator's two TLS actions, regenerating the pair and declaring a mode, and
 * turns what goes wrong into an outcome with a sentence. Regeneration runs in a fixed order: load
 * the declaration, check for refusals, stage and swap the pair, mark the ledger, then write the
 * declaration. Nothing here locks, so calls on one state directory must not overlap;
 * TLSMaintenance queues them on a strand. The ledger is updated only once the change it describes
 * is on disk.
 */
#include "tls/tls_maintenance_actions.hpp"

#include <exception>

#include "common/logging/log.hpp"
#include "tls/staged_tls_pair.hpp"
#include "tls/tls_declaration.hpp"
#include "tls/tls_maintenance_sentences.hpp"
#include "tls/tls_regeneration_rule.hpp"

namespace zx4 {
namespace {

// The new pair is on disk: the declaration says the engine made it.
TLSMaintenanceOutcome declareGenerated(const TLSMaintenanceSettings& settings, const DeclaredInstallation& declared) {
  // The mode is carried over and only the origin becomes generated, so a later start-up knows the
  // engine made this pair.
  const TLSInstallation target{workingTlsInstallation(declared).mode, TLSInstallation::Origin::generated};
  // An absent file never counts as current, so a first regeneration writes one. When the file
  // already says the same, it isn't rewritten.
  const bool current = declared.state == DeclaredInstallation::State::declared && declared.installation == target;
  const auto declarationPath = tlsDeclarationPath(settings.stateDirectory);
  try {
    // A write failure is caught here rather than in regenerateTlsPair, whose message would blame
    // the recipe although the new pair is already in place.
    if (!current) writeTlsDeclaration(target, settings.stateDirectory, settings.io);
  } catch (const std::exception& error) {
    return TLSMaintenanceOutcome::failed("The TLS pair was generated but " + declarationPath.string() +
                           " could not be written: " + error.what() +
                           ". The pair on disk is the new one; the engine will not know it fabricated it until the "
                           "file is repaired.");
  }
  Log::api().info("TLS pair regenerated from the TLS screen — served at the next start",
                  {{"certificate", (settings.stateDirectory / "tls" / "cert.pem").string()},
                   {"mode", tlsModeText(target.mode)}});
  return TLSMaintenanceOutcome::done();
}

// The recipe's new pair, checked and put in place of the old one.
TLSMaintenanceOutcome replacePair(const TLSMaintenanceSettings& settings) {
  // The staging folder lives as long as this object, so each return below also removes it: with
  // the rejected new pair after a failure, or with the old pair after an exchange. The constructor
  // can throw, which regenerateTlsPair catches.
  StagedTLSPair staged(settings.stateDirectory / "tls");
  const auto outcome = settings.provisioner.generate(staged.folder(), true);
  if (outcome.kind != ProvisionOutcome::Kind::generated) {
    return TLSMaintenanceOutcome::failed(saidAbout(outcome, settings.recipePath));
  }
  // The recipe's own report isn't enough: both files must exist before they are compared and
  // swapped.
  if (!staged.complete()) {
    Log::api().error("The certificate recipe reported success but no pair is on disk",
                     {{"directory", staged.folder().string()}});
    return TLSMaintenanceOutcome::failed("The certificate recipe reported success but no pair is on disk at " +
                           staged.folder().string() + ". The engine log says what it reported.");
  }
  // This has to come before takePlace(), which moves the files without looking at what they
  // contain.
  if (const auto mismatch = staged.mismatch(); !mismatch.empty()) {
    return TLSMaintenanceOutcome::failed("The certificate recipe made a pair that cannot be served: " + mismatch +
                           ". The pair on disk is left as it was.");
  }
  if (const auto problem = staged.takePlace(); !problem.empty()) {
    return TLSMaintenanceOutcome::failed("The new TLS pair could not replace the one on disk: " + problem +
                           ". The pair on disk is left as it was.");
  }
  return TLSMaintenanceOutcome::done();
}

TLSMaintenanceOutcome regenerateSteps(const TLSMaintenanceSettings& settings, const TLSServiceReport& served) {
  const auto declarationPath = tlsDeclarationPath(settings.stateDirectory);
  const auto declared = loadTlsDeclaration(declarationPath, settings.io);
  // An unreadable declaration is refused before the replacement rule is asked, because its
  // installation holds only defaults.
  if (auto refusal = refusalToWrite(declared, declarationPath)) {
    return TLSMaintenanceOutcome::refused(std::move(*refusal));
  }
  if (!mayRegenerateTlsPair(declared, served)) {
    return TLSMaintenanceOutcome::refused(refusalToReplace(declared, served, settings.recipePath));
  }
  auto replaced = replacePair(settings);
  // Anything but done returns before the ledger and the declaration are touched, so neither
  // mentions a pair that didn't take its place.
  if (replaced.kind != TLSMaintenanceOutcome::Kind::done) return replaced;
  // From here on the pair counts as made again, whatever becomes of the
  // declaration.
  settings.ledger->markPairRegenerated();
  return declareGenerated(settings, declared);
}

}  // namespace

// Nothing derived from std::exception leaves this function, so a staging folder that can't be made
// also reaches the operator as a failed outcome.
TLSMaintenanceOutcome regenerateTlsPair(const TLSMaintenanceSettings& settings, const TLSServiceReport& served) {
  try {
    return regenerateSteps(settings, served);
  } catch (const std::exception& error) {
    return TLSMaintenanceOutcome::failed(std::string("The certificate recipe could not be run: ") + error.what());
  }
}

TLSMaintenanceOutcome declareTlsMode(const TLSMaintenanceSettings& settings, TLSInstallation::Mode mode,
                                     TLSInstallation::Mode servedMode) {
  // Built outside the try block because the failure message in the handler needs it.
  const auto declarationPath = tlsDeclarationPath(settings.stateDirectory);
  try {
    const auto declared = loadTlsDeclaration(declarationPath, settings.io);
    if (auto refusal = refusalToWrite(declared, declarationPath)) {
      return TLSMaintenanceOutcome::refused(std::move(*refusal));
    }
    // A mode declaration never changes who made the pair.
    std::optional<TLSInstallation::Origin> origin;
    if (declared.state == DeclaredInstallation::State::declared) origin = declared.installation.origin;
    // With no earlier declaration the origin stays empty and is left out of the file; with one,
    // switching from auto to off and back keeps the recorded origin.
    writeTlsDeclaration({mode, origin}, settings.stateDirectory, settings.io);
  } catch (const std::exception& error) {
    return TLSMaintenanceOutcome::failed(declarationPath.string() + " could not be written: " + error.what());
  }
  // Reached only after the write succeeded, so a refused or failed declaration leaves the pending
  // state as it was. If `mode` equals `servedMode`, this clears a pending mode instead of adding
  // one.
  settings.ledger->recordDeclaredMode(mode, servedMode);
  Log::api().info("TLS mode declared from the TLS screen — in effect at the next start",
                  {{"mode", tlsModeText(mode)},
                   {"served", tlsModeText(servedMode)},
                   {"declared", declarationPath.string()}});
  return TLSMaintenanceOutcome::done();
}

}  // namespace zx4
