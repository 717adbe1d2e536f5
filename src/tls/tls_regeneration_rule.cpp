/*
 * Weighs the declaration on disk against the start-up's report; either can forbid replacing the
 * pair.
 */
#include "tls/tls_regeneration_rule.hpp"

namespace zx4 {

TLSInstallation workingTlsInstallation(const DeclaredInstallation& declared) {
  if (declared.state == DeclaredInstallation::State::declared) return declared.installation;
  return TLSInstallation{};
}

bool mayRegenerateTlsPair(const DeclaredInstallation& declared, const TLSServiceReport& served) {
  if (declared.state == DeclaredInstallation::State::unreadable) return false;
  if (!workingTlsInstallation(declared).mayOverwrite()) return false;
  // An empty origin differs from provided, so having no served pair forbids nothing.
  return served.origin != TLSInstallation::Origin::provided;
}

}  // namespace zx4
