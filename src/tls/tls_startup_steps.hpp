#pragma once
// The steps of one TLS start-up decision (see tls_startup.hpp), holding what
// the run has read: the environment, the declaration and the pair paths.

#include <optional>
#include <string>

#include "server/transport/https_pair.hpp"
#include "tls/tls_declaration.hpp"
#include "tls/tls_startup.hpp"

namespace zx4 {

class TLSStartupRun {
 public:
  explicit TLSStartupRun(const TLSStartupInputs& inputs);

  // ZX4_TLS_CERT or ZX4_TLS_KEY holds more than blanks.
  bool environmentNamesAPair() const;
  // The environment pair as given; the declaration is never written.
  std::optional<HTTPSPair> serveEnvironmentPair();
  // The plan of the declaration for the pair on disk, carried out.
  std::optional<HTTPSPair> followDeclaration();

 private:
  TLSStartupPlan plan() const;
  std::optional<HTTPSPair> serve(const TLSStartupPlan& plan, std::optional<TLSInstallation::Origin>& carried);
  std::optional<HTTPSPair> generate(bool overwrite);
  // The pair on disk with the port, when both files exist and belong
  // together; otherwise `refusal_` says why a pair that exists was refused.
  std::optional<HTTPSPair> discovered();
  void note(TLSServiceReport::Outcome outcome, std::optional<TLSInstallation::Origin> origin,
            const std::optional<HTTPSPair>& served) const;
  void recordDeclaration(std::optional<TLSInstallation::Origin> carried) const;

  const TLSStartupInputs& inputs_;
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
