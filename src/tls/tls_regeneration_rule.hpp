#pragma once
// Whether the engine may make this machine's pair again now: the rule the
// TLS screen shows and the maintenance action applies. A declaration that
// could not be read allows nothing, and a pair installed by hand (declared
// or served as such) is never replaced.

#include "tls/tls_declaration.hpp"
#include "tls/tls_installation.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {

// The declared installation; mode auto with no origin when the file is
// absent or could not be read.
TLSInstallation workingTlsInstallation(const DeclaredInstallation& declared);

bool mayRegenerateTlsPair(const DeclaredInstallation& declared, const TLSServiceReport& served);

}  // namespace zx4
