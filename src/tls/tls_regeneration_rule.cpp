#include "tls/tls_regeneration_rule.hpp"

namespace zx4 {

TlsInstallation workingTlsInstallation(const DeclaredInstallation& declared) {
  if (declared.state == DeclaredInstallation::State::declared) return declared.installation;
  return TlsInstallation{};
}

bool mayRegenerateTlsPair(const DeclaredInstallation& declared, const TlsServiceReport& served) {
  if (declared.state == DeclaredInstallation::State::unreadable) return false;
  if (!workingTlsInstallation(declared).mayOverwrite()) return false;
  return served.origin != TlsInstallation::Origin::provided;
}

}  // namespace zx4
