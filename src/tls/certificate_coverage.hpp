#pragma once
// Which names and IPv4 addresses a certificate covers (its subject
// alternative names), and which of the machine's addresses it misses.
// Browsers refuse a certificate that does not name the address they used.

#include <optional>
#include <string>
#include <vector>

namespace zx4 {

struct CertificateCoverage {
  std::vector<std::string> dnsNames;     // in certificate order
  std::vector<std::string> ipAddresses;  // IPv4 entries, dotted decimal

  // The first certificate of a PEM file; none when it cannot be read. A
  // certificate without alternative names covers nothing (not none).
  static std::optional<CertificateCoverage> read(const std::string& certificatePath);

  // "DNS:<name>, ..., IP:<address>, ..." or "<no SAN>".
  std::string description() const;
  // The addresses, in their order, that no IP entry names exactly.
  std::vector<std::string> uncovered(const std::vector<std::string>& addresses) const;

  friend bool operator==(const CertificateCoverage&, const CertificateCoverage&) = default;
};

// The machine addresses that the certificate misses; empty when there is
// nothing to make a pair again for (no address, or a certificate that could
// not be read, which is warned about and never replaced on that ground).
std::vector<std::string> machineDrift(const std::string& certificatePath,
                                      const std::vector<std::string>& machineAddresses);
std::vector<std::string> machineDrift(const std::string& certificatePath);

}  // namespace zx4
