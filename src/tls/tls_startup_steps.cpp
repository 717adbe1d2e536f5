/*
 * Carries out one TLS start: reads the environment and the declaration, plans, then serves,
 * generates or withholds. The constructor takes every reading of the environment and the
 * declaration, and the later steps work from those. An environment pair goes straight to
 * resolveHttpsPair; otherwise plan() picks a step, which looks for a usable pair through
 * discovered(). Each path that returns has called note() once, which fills the ledger, and
 * followDeclaration() ends by saving an origin it has learned.
 */
#include "tls/tls_startup_steps.hpp"

#include <sys/stat.h>

#include "common/logging/log.hpp"
#include "common/text/joined.hpp"
#include "tls/pair_check.hpp"

namespace zx4 {
namespace {

using Kind = TLSStartupPlan::Kind;
using Outcome = TLSServiceReport::Outcome;

// A variable set to blanks counts as unset.
bool counts(const std::optional<std::string>& value) { return value && !trimmedTlsValue(*value).empty(); }

std::optional<std::string_view> viewOf(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

// The error_code overload does not throw; a path that cannot be examined reads as missing.
bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The pair folder is made private before the recipe writes a key into it.
void preparePairFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // A folder that already exists keeps the permissions it has; only one made here is set to
  // owner-only access.
  if (std::filesystem::exists(folder, error)) return;
  std::filesystem::create_directories(folder, error);
  ::chmod(folder.c_str(), 0700);
}

void logOutcome(const ProvisionOutcome& outcome, const std::filesystem::path& folder, const std::string& recipe) {
  using ProvisionKind = ProvisionOutcome::Kind;
  switch (outcome.kind) {
    case ProvisionKind::recipeNotFound:
      Log::server().error("The certificate recipe is missing — no TLS on this machine",
                          {{"searched", joined(outcome.searched)},
                           {"hint", "the recipe is installed beside the zx4 executable as tls/gen-cert.sh"}});
      return;
    case ProvisionKind::couldNotLaunch:
      Log::server().error("The certificate recipe could not be launched — starting without TLS",
                          {{"reason", outcome.text}, {"hint", "check the executable bit on " + recipe}});
      return;
    case ProvisionKind::failed:
      Log::server().error("The certificate recipe failed — starting without TLS",
                          {{"status", std::to_string(outcome.status)},
                           {"output", outcome.text},
                           {"hint", "run " + recipe + " by hand to see why"}});
      return;
    case ProvisionKind::timedOut:
      Log::server().error("The certificate recipe ran out of time and was stopped — starting without TLS",
                          {{"output", outcome.text}, {"hint", "run " + recipe + " by hand to see why"}});
      return;
    case ProvisionKind::pairAlreadyPresent:
      Log::server().warning("The certificate recipe found an existing pair and left it alone",
                            {{"directory", folder.string()}});
      return;
    // Silent on purpose: generate() logs success only after it has found a usable pair on disk.
    case ProvisionKind::generated:
      return;
  }
}

// Nothing else saves the declaration while the start reads it.
DeclaredInstallation loadAtStart(const std::filesystem::path& declaration) {
  // Runs before the load, when a temporary can only be left over from a save that was cut short.
  removeStaleTemporaries(declaration, *systemStoreFileIO());
  return loadTlsDeclaration(declaration);
}

}  // namespace

// Members are initialised in the order the class declares them, so declarationPath_ must stay
// declared ahead of declared_, whose load uses it.
TLSStartupRun::TLSStartupRun(const TLSStartupInputs& inputs)
    : inputs_(inputs),
      certificatePath_((inputs.stateDirectory / "tls" / "cert.pem").string()),
      keyPath_((inputs.stateDirectory / "tls" / "key.pem").string()),
      declarationPath_(tlsDeclarationPath(inputs.stateDirectory)),
      certificateVariable_(inputs.readEnvironment("ZX4_TLS_CERT")),
      keyVariable_(inputs.readEnvironment("ZX4_TLS_KEY")),
      portVariable_(inputs.readEnvironment("ZX4_TLS_PORT")),
      declared_(loadAtStart(declarationPath_)) {}

// One variable is enough. A half-named pair then goes to resolveHttpsPair, which can reject it,
// instead of quietly falling back to the declaration.
bool TLSStartupRun::environmentNamesAPair() const { return counts(certificateVariable_) || counts(keyVariable_); }

std::optional<HTTPSPair> TLSStartupRun::serveEnvironmentPair() {
  if (declared_.state == DeclaredInstallation::State::declared &&
      declared_.installation.mode != TLSInstallation::Mode::automatic) {
    Log::server().info("TLS mode from tls.json overridden by environment",
                       {{"mode", tlsModeText(declared_.installation.mode)},
                        {"override", "ZX4_TLS_CERT / ZX4_TLS_KEY"}});
  }
  // If this throws, note() is not reached and the ledger keeps the report it had. The declaration
  // is not rewritten on this path either.
  auto pair = resolveHttpsPair(viewOf(certificateVariable_), viewOf(keyVariable_), viewOf(portVariable_));
  // Recorded as provided, which also bars the maintenance action from replacing this machine's
  // pair during the run.
  note(Outcome::served, TLSInstallation::Origin::provided, pair);
  return pair;
}

TLSStartupPlan TLSStartupRun::plan() const {
  // A declaration that could not be read never leads to writing over a
  // pair: plan as for a pair installed by hand.
  TLSInstallation planning = declared_.installation;
  if (declared_.state == DeclaredInstallation::State::absent) planning = {};
  if (declared_.state == DeclaredInstallation::State::unreadable) {
    planning = {TLSInstallation::Mode::automatic, TLSInstallation::Origin::provided};
  }
  const bool certificateExists = fileExists(certificatePath_);
  const bool keyExists = fileExists(keyPath_);
  // Planned first as if nothing had drifted, since checking for drift needs a certificate that is
  // to be served. With both files present and one address missed, a serve plan is made again with
  // that address; with none missed, the first plan stands.
  auto planned = planTlsStartup(planning, certificateExists, keyExists, {});
  if (planned.kind != Kind::serve) return planned;
  const auto uncovered = inputs_.drift(certificatePath_);
  if (uncovered.empty()) return planned;
  // Both flags are passed as true because a serve plan stands on both files being there.
  return planTlsStartup(planning, true, true, uncovered);
}

std::optional<HTTPSPair> TLSStartupRun::followDeclaration() {
  const auto planned = plan();
  // The origin to be written back at the end. It starts as the declared one and changes only when
  // a pair is actually served or generated, so a failed start does not alter a declared origin.
  std::optional<TLSInstallation::Origin> carried;
  if (declared_.state == DeclaredInstallation::State::declared) carried = declared_.installation.origin;
  std::optional<HTTPSPair> result;
  switch (planned.kind) {
    case Kind::serve:
    case Kind::serveDrifted:
      result = serve(planned, carried);
      break;
    case Kind::generate:
      result = generate(planned.overwrite);
      // Declaring the new pair generated is what lets a later start replace it when it drifts.
      if (result) carried = TLSInstallation::Origin::generated;
      break;
    case Kind::disabled:
      Log::server().info("TLS disabled by installation — plain HTTP on all interfaces",
                         {{"mode", "off"}, {"declared", declarationPath_.string()}});
      note(Outcome::notRequested, std::nullopt, std::nullopt);
      break;
    case Kind::withhold:
      note(Outcome::withheld, std::nullopt, std::nullopt);
      break;
  }
  // Called after every step, including those that served nothing; it skips the write when a
  // declared installation is unchanged.
  recordDeclaration(carried);
  return result;
}

std::optional<HTTPSPair> TLSStartupRun::serve(const TLSStartupPlan& planned,
                                              std::optional<TLSInstallation::Origin>& carried) {
  const std::string origin(tlsOriginText(planned.origin));
  if (planned.kind == Kind::serveDrifted) {
    Log::server().warning("Serving the drifted pair as is — the engine may not replace it",
                          {{"origin", origin},
                           {"mode", tlsModeText(declared_.installation.mode)},
                           {"certificate", certificatePath_},
                           {"hint", "run " + inputs_.recipePath + " --force to refresh it by hand"}});
  }
  // Checked before the "already in place" line is logged, so a refused pair is not reported as
  // served.
  auto pair = discovered();
  if (!pair) {
    note(Outcome::withheld, std::nullopt, std::nullopt);
    return std::nullopt;
  }
  if (planned.kind == Kind::serve) {
    Log::server().info("Serving the TLS pair already in place", {{"origin", origin}, {"certificate", certificatePath_}});
  }
  // What could not be read keeps its origin unknown.
  const bool known = declared_.state != DeclaredInstallation::State::unreadable;
  // An unreadable declaration was planned as provided, but that was only a precaution, so the
  // ledger gets no origin.
  note(Outcome::served, known ? std::optional(planned.origin) : std::nullopt, pair);
  // Set for an unreadable declaration too, where recordDeclaration ignores it.
  carried = planned.origin;
  return pair;
}

std::optional<HTTPSPair> TLSStartupRun::generate(bool overwrite) {
  const auto folder = std::filesystem::path(certificatePath_).parent_path();
  // Must come before the recipe runs, since the private key lands in this folder.
  preparePairFolder(folder);
  const auto outcome = inputs_.provisioner.generate(folder, overwrite);
  logOutcome(outcome, folder, inputs_.recipePath);
  std::optional<HTTPSPair> pair;
  // Success from the recipe is not enough: the pair must also pass discovered(). Any other outcome
  // leaves the pair empty and is noted as generationFailed.
  if (outcome.kind == ProvisionOutcome::Kind::generated) {
    pair = discovered();
    if (pair) {
      Log::server().info("TLS pair generated at startup — no human gesture needed",
                         {{"certificate", pair->certificatePath}, {"overwrote", overwrite}});
    } else {
      Log::server().error("The certificate recipe reported success but no usable pair is on disk",
                          {{"directory", folder.string()}});
    }
  }
  if (pair) {
    note(Outcome::served, TLSInstallation::Origin::generated, pair);
  } else {
    note(Outcome::generationFailed, std::nullopt, std::nullopt);
  }
  return pair;
}

// Returns the machine's own pair only when both files exist and match. A missing file gives none
// without setting refusal_, so the operator sentence then carries no reason.
std::optional<HTTPSPair> TLSStartupRun::discovered() {
  if (!fileExists(certificatePath_) || !fileExists(keyPath_)) return std::nullopt;
  auto pair = resolveHttpsPair(certificatePath_, keyPath_, viewOf(portVariable_));
  // Empty text means certificate and key belong together; anything else is the reason they do not.
  const auto mismatch = pairMismatch(certificatePath_, keyPath_);
  if (mismatch.empty()) return pair;
  // Kept for note(), which copies it into the report when the outcome is withheld.
  refusal_ = mismatch;
  Log::server().error("The TLS pair cannot be served — no TLS on this machine",
                      {{"certificate", certificatePath_},
                       {"key", keyPath_},
                       {"reason", mismatch},
                       {"hint", "install a matching pair, or run " + inputs_.recipePath + " --force"}});
  return std::nullopt;
}

void TLSStartupRun::note(TLSServiceReport::Outcome outcome, std::optional<TLSInstallation::Origin> origin,
                         const std::optional<HTTPSPair>& served) const {
  const bool declared = declared_.state == DeclaredInstallation::State::declared;
  TLSServiceReport report;
  report.outcome = outcome;
  // With nothing served, the path still names where this machine's pair belongs, because the
  // withheld sentence tells the operator to install it there.
  report.certificatePath = served ? served->certificatePath : certificatePath_;
  report.declarationPath = declarationPath_.string();
  report.mode = declared ? declared_.installation.mode : TLSInstallation::Mode::automatic;
  report.origin = origin;
  if (served) report.coverage = CertificateCoverage::read(served->certificatePath);
  report.recipePath = inputs_.recipePath;
  // A mismatch right after generating also fills refusal_, but that outcome is generationFailed,
  // so its report carries no reason.
  if (outcome == Outcome::withheld) report.withheldReason = refusal_;
  inputs_.ledger->replace(report);
  const auto condition = report.condition();
  if (!condition) return;
  std::string declaredOrigin = "undeclared";
  // The announcement names the declared origin, since the report's own is empty whenever nothing
  // is served.
  if (declared && declared_.installation.origin) declaredOrigin = tlsOriginText(*declared_.installation.origin);
  condition->announce({{"mode", tlsModeText(report.mode)}, {"origin", declaredOrigin}});
}

void TLSStartupRun::recordDeclaration(std::optional<TLSInstallation::Origin> carried) const {
  if (declared_.state == DeclaredInstallation::State::unreadable) return;
  TLSInstallation candidate{declared_.installation.mode, carried};
  // An absent file is written even when no origin was learned: a first start whose recipe fails
  // still saves mode automatic without an origin.
  if (declared_.state == DeclaredInstallation::State::absent) candidate = {TLSInstallation::Mode::automatic, carried};
  // An unchanged declaration is left untouched on disk. Declared automatic without an origin,
  // followed by a successful generation, differs by its origin and is saved.
  if (declared_.state == DeclaredInstallation::State::declared && candidate == declared_.installation) return;
  saveTlsDeclaration(candidate, declarationPath_);
}

}  // namespace zx4
