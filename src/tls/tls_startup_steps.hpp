#pragma once
// The steps of one TLS start-up decision (see tls_startup.hpp), holding what
// the run has read: the environment, the declaration and the pair paths.

#include <optional>
#include <string>

#include "server/transport/https_pair.hpp"
#include "tls/tls_declaration.hpp"
#include "tls/tls_startup.hpp"

namespace zx4 {

class TlsStartupRun {
 public:
  explicit TlsStartupRun(const TlsStartupInputs& inputs);

  // ZX4_TLS_CERT or ZX4_TLS_KEY holds more than blanks.
  bool environmentNamesAPair() const;
  // The environment pair as given; the declaration is never written.
  std::optional<HttpsPair> serveEnvironmentPair();
  // The plan of the declaration for the pair on disk, carried out.
  std::optional<HttpsPair> followDeclaration();

 private:
  TlsStartupPlan plan() const;
  std::optional<HttpsPair> serve(const TlsStartupPlan& plan, std::optional<TlsInstallation::Origin>& carried);
  std::optional<HttpsPair> generate(bool overwrite);
  // The pair on disk with the port, when both files exist and belong
  // together; otherwise `refusal_` says why a pair that exists was refused.
  std::optional<HttpsPair> discovered();
  void note(TlsServiceReport::Outcome outcome, std::optional<TlsInstallation::Origin> origin,
            const std::optional<HttpsPair>& served) const;
  void recordDeclaration(std::optional<TlsInstallation::Origin> carried) const;

  const TlsStartupInputs& inputs_;
  std::string certificatePath_;
  std::string keyPath_;
  std::filesystem::path declarationPath_;
  std::optional<std::string> certificateVariable_;
  std::optional<std::string> keyVariable_;
  std::optional<std::string> portVariable_;
  DeclaredInstallation declared_;
  std::string refusal_;
};

}  // namespace zx4
