#pragma once
// The two TLS maintenance actions as plain blocking functions: they read and
// write files and run the recipe, so they are only ever called on the
// blocking pool (see tls_maintenance.hpp, which also keeps them to one at a
// time). Neither touches what this process serves; the change ledger
// records what waits for the next start. Neither throws.

#include "tls/tls_installation.hpp"
#include "tls/tls_maintenance_outcome.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {

// Makes this machine's pair again, when the declaration and the served pair
// allow it, and declares it generated.
TLSMaintenanceOutcome regenerateTlsPair(const TLSMaintenanceSettings& settings, const TLSServiceReport& served);

// Writes `mode` into the declaration, keeping its origin, and records it as
// pending while it differs from `servedMode`.
TLSMaintenanceOutcome declareTlsMode(const TLSMaintenanceSettings& settings, TLSInstallation::Mode mode,
                                     TLSInstallation::Mode servedMode);

}  // namespace zx4
