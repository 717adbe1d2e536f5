/*
 * Gathers the start-up's inputs and makes the HTTPS decision, either directly or on the blocking
 * pool. A TLSStartupRun is built for each decision, and a pair named in the environment goes
 * before the declaration.
 */
#include "tls/tls_startup.hpp"

#include <cstdlib>

#include "common/paths.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "tls/certificate_coverage.hpp"
#include "tls/tls_declaration.hpp"
#include "tls/tls_startup_steps.hpp"

namespace zx4 {

TLSStartupInputs TLSStartupInputs::forThisProcess(TLSServiceLedger& ledger) {
  TLSStartupInputs inputs;
  inputs.stateDirectory = paths::stateDirectory();
  inputs.readEnvironment = [](std::string_view name) -> std::optional<std::string> {
    // The name is copied into a string because getenv needs a terminating null, which a
    // string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  inputs.provisioner = CertificateProvisioner::installedRecipe();
  inputs.drift = [](const std::string& certificatePath) { return machineDrift(certificatePath); };
  inputs.ledger = &ledger;
  inputs.recipePath = installedRecipePath();
  return inputs;
}

std::optional<HTTPSPair> decideTlsStartup(const TLSStartupInputs& inputs) {
  TLSStartupRun run(inputs);
  if (run.environmentNamesAPair()) return run.serveEnvironmentPair();
  return run.followDeclaration();
}

boost::asio::awaitable<std::optional<HTTPSPair>> resolveTlsStartup(BlockingPool& pool, TLSStartupInputs inputs) {
  // The closure owns the inputs while the pool works; the ledger they point to must outlive that
  // work.
  auto decide = [inputs = std::move(inputs)] { return decideTlsStartup(inputs); };
  co_return co_await pool.run(std::move(decide));
}

}  // namespace zx4
