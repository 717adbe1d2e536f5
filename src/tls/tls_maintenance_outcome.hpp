#pragma once
// What a TLS maintenance action came to, and what it works on. The routes
// turn the outcome into an answer: refused (a rule forbids the action;
// nothing ran or was written), failed (it was attempted and did not
// complete) or done.

#include <filesystem>
#include <memory>
#include <string>

#include "settings/store_file_io.hpp"
#include "tls/certificate_provisioner.hpp"
#include "tls/tls_change_ledger.hpp"

namespace zx4 {

struct TLSMaintenanceOutcome {
  enum class Kind { refused, failed, done };

  Kind kind = Kind::done;
  // A full sentence for the operator, free of key material; empty when done.
  std::string reason;

  static TLSMaintenanceOutcome refused(std::string reason) { return {Kind::refused, std::move(reason)}; }
  static TLSMaintenanceOutcome failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
  static TLSMaintenanceOutcome done() { return {Kind::done, {}}; }

  friend bool operator==(const TLSMaintenanceOutcome&, const TLSMaintenanceOutcome&) = default;
};

struct TLSMaintenanceSettings {
  // Holds "tls.json" and the pair folder "tls" with "cert.pem" and "key.pem".
  std::filesystem::path stateDirectory;
  CertificateProvisioner provisioner;
  // Where pending changes are recorded; never null.
  TLSChangeLedger* ledger = nullptr;
  std::shared_ptr<StoreFileIO> io = systemStoreFileIO();
  // The recipe's path, as the operator sentences name it.
  std::string recipePath;

  // The process's own: ~/.zx4, the installed recipe; changes go to `ledger`.
  static TLSMaintenanceSettings forThisProcess(TLSChangeLedger& ledger);
};

}  // namespace zx4
