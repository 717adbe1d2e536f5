/*
 * Turns a TLS maintenance refusal or a finished recipe run into the sentence the operator reads.
 * Nothing here decides, reads a file or runs anything: the declaration, the start-up's report and
 * the recipe's outcome come in as arguments. refusalToWrite answers none when writing is allowed,
 * while refusalToReplace returns a sentence for whatever it is given, so its caller must already
 * have settled that the pair may not be replaced.
 */
#include "tls/tls_maintenance_sentences.hpp"

#include "common/text/joined.hpp"
#include "tls/recipe_output.hpp"
#include "tls/tls_regeneration_rule.hpp"

namespace zx4 {

std::optional<std::string> refusalToWrite(const DeclaredInstallation& declared,
                                          const std::filesystem::path& declarationPath) {
  // An absent file passes like a declared one, since there is nothing to lose by writing it.
  if (declared.state != DeclaredInstallation::State::unreadable) return std::nullopt;
  return declarationPath.string() +
         " could not be read. The engine does not write over a declaration it could not read: repair or delete "
         "the file.";
}

std::string refusalToReplace(const DeclaredInstallation& declared, const TLSServiceReport& served,
                             const std::string& recipePath) {
  const auto working = workingTlsInstallation(declared);
  std::string origin = "undeclared";
  if (working.origin) origin = tlsOriginText(*working.origin);
  // The served pair's origin wins over the declared one: declared generated but served provided
  // reads "origin provided".
  if (served.origin) origin = tlsOriginText(*served.origin);
  return "The engine does not write over the TLS pair this machine is serving (mode " +
         std::string(tlsModeText(working.mode)) + ", origin " + origin +
         "). Only a pair the engine fabricated itself is refabricated — the recipe ships at " + recipePath +
         " and can be run by hand.";
}

std::string saidAbout(const ProvisionOutcome& outcome, const std::string& recipePath) {
  using Kind = ProvisionOutcome::Kind;
  switch (outcome.kind) {
    case Kind::recipeNotFound:
      return "The certificate recipe is missing from this installation. Looked at: " + joined(outcome.searched);
    case Kind::couldNotLaunch:
      return "The certificate recipe could not be launched: " + outcome.text + ". Check the executable bit on " +
             recipePath + ".";
    case Kind::failed:
      return "The certificate recipe failed (exit " + std::to_string(outcome.status) +
             "): " + recipeOutputDigest(outcome.text);
    case Kind::timedOut:
      return "The certificate recipe ran out of time and was stopped: " + recipeOutputDigest(outcome.text);
    case Kind::generated:
      return "The certificate recipe succeeded.";
    // Worded for a run that asked to overwrite; without that request the last clause would be
    // untrue.
    case Kind::pairAlreadyPresent:
      return "The certificate recipe found an existing pair and left it alone, although it was asked to replace it.";
  }
  return "The certificate recipe succeeded.";
}

}  // namespace zx4
