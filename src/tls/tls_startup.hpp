#pragma once
// The once-per-start decision whether this process serves HTTPS, and with
// which pair. It reads the environment pair (ZX4_TLS_CERT, ZX4_TLS_KEY,
// ZX4_TLS_PORT), the declaration "tls.json", the pair in "<state>/tls" and
// whether its certificate still covers the machine's addresses; it may run
// the certificate recipe and rewrite the declaration, and it records its
// outcome in the service ledger. None means plain HTTP on every interface;
// a pair means HTTPS there and plain HTTP on loopback only.
//
// Nothing is decided again while the process runs.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/transport/https_pair.hpp"
#include "tls/certificate_provisioner.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {

class BlockingPool;

struct TLSStartupInputs {
  std::filesystem::path stateDirectory;
  // One environment variable; none when unset.
  std::function<std::optional<std::string>(std::string_view)> readEnvironment;
  CertificateProvisioner provisioner;
  // The machine addresses a certificate misses.
  std::function<std::vector<std::string>(const std::string& certificatePath)> drift;
  TLSServiceLedger* ledger = nullptr;
  // The recipe's path, as the operator sentences name it.
  std::string recipePath;

  // The process's own: ~/.zx4, its environment, the installed recipe, the
  // machine's addresses; the outcome goes to `ledger`.
  static TLSStartupInputs forThisProcess(TLSServiceLedger& ledger);
};

// The decision itself; blocks while the recipe runs. Throws only
// HTTPSPairError (incompleteConfiguration, invalidPort), which the caller
// lets end the listener start.
std::optional<HTTPSPair> decideTlsStartup(const TLSStartupInputs& inputs);

// The same, awaited on the blocking pool.
boost::asio::awaitable<std::optional<HTTPSPair>> resolveTlsStartup(BlockingPool& pool, TLSStartupInputs inputs);

}  // namespace zx4
