#pragma once
// The operator sentences of the TLS maintenance actions' refusals and
// failures. Whatever the recipe printed is cut down to its safe digest
// again here, so no provisioner can bring key material into an answer.

#include <filesystem>
#include <optional>
#include <string>

#include "tls/certificate_provisioner.hpp"
#include "tls/tls_declaration.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {

// The refusal for a declaration that could not be read, which is never
// written over; none when it may be written.
std::optional<std::string> refusalToWrite(const DeclaredInstallation& declared,
                                          const std::filesystem::path& declarationPath);

// The refusal to make again a pair the engine may not replace.
std::string refusalToReplace(const DeclaredInstallation& declared, const TLSServiceReport& served,
                             const std::string& recipePath);

// The sentence that reports a recipe run.
std::string saidAbout(const ProvisionOutcome& outcome, const std::string& recipePath);

}  // namespace zx4
