/*
 * Reads the subject alternative names of a certificate into plain text lists and compares them
 * with the machine's IPv4 addresses. machineDrift ties the steps together: it reads the
 * certificate, asks for the uncovered addresses and logs a warning when some are missing. An
 * unreadable certificate and a complete one both give an empty result, and only the log tells them
 * apart.
 */
#include "tls/certificate_coverage.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "common/logging/log.hpp"
#include "common/text/joined.hpp"
#include "tls/machine_addresses.hpp"
#include "tls/pem_files.hpp"

namespace zx4 {
namespace {

// The type says which member of the name's union is valid, so it is tested before either member is
// touched.
void addName(const GENERAL_NAME& name, CertificateCoverage& coverage) {
  if (name.type == GEN_DNS) {
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(name.d.dNSName));
    // Invalid UTF-8 is replaced wherever the text is written out as JSON.
    coverage.dnsNames.emplace_back(data, static_cast<std::size_t>(ASN1_STRING_length(name.d.dNSName)));
    return;
  }
  if (name.type != GEN_IPADD || ASN1_STRING_length(name.d.iPAddress) != 4) return;
  const unsigned char* bytes = ASN1_STRING_get0_data(name.d.iPAddress);
  coverage.ipAddresses.push_back(std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                                 std::to_string(bytes[2]) + "." + std::to_string(bytes[3]));
}

}  // namespace

std::optional<CertificateCoverage> CertificateCoverage::read(const std::string& certificatePath) {
  const pem::File file = pem::openForReading(certificatePath, LastLink::followed);
  if (!file) return std::nullopt;
  const pem::Certificate certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
  if (!certificate) return std::nullopt;
  CertificateCoverage coverage;
  const pem::Names names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
  // Empty coverage, not nullopt: the certificate was readable, so machineDrift goes on and reports
  // every machine address as missing.
  if (!names) return coverage;
  for (int index = 0; index < sk_GENERAL_NAME_num(names.get()); ++index) {
    addName(*sk_GENERAL_NAME_value(names.get(), index), coverage);
  }
  return coverage;
}

std::string CertificateCoverage::description() const {
  std::vector<std::string> entries;
  for (const auto& name : dnsNames) entries.push_back("DNS:" + name);
  for (const auto& address : ipAddresses) entries.push_back("IP:" + address);
  return entries.empty() ? "<no SAN>" : joined(entries);
}

std::vector<std::string> CertificateCoverage::uncovered(const std::vector<std::string>& addresses) const {
  std::vector<std::string> missing;
  for (const auto& address : addresses) {
    if (std::find(ipAddresses.begin(), ipAddresses.end(), address) == ipAddresses.end()) missing.push_back(address);
  }
  return missing;
}

std::vector<std::string> machineDrift(const std::string& certificatePath,
                                      const std::vector<std::string>& machineAddresses) {
  // Without addresses nothing can be missing, so the file is not opened and no warning is logged.
  if (machineAddresses.empty()) return {};
  const auto coverage = CertificateCoverage::read(certificatePath);
  if (!coverage) {
    Log::server().warning("Could not read the certificate's SANs — the pair is left alone",
                          {{"certificate", certificatePath},
                           {"hint", "nothing is regenerated on a certificate that could not be read — "
                                    "`openssl x509 -noout -ext subjectAltName -in <certificate>` shows what a "
                                    "pair covers"}});
    return {};
  }
  auto missing = coverage->uncovered(machineAddresses);
  if (missing.empty()) return {};
  Log::server().warning("The TLS certificate no longer covers this machine",
                        {{"uncovered", joined(missing)},
                         {"covers", coverage->description()},
                         {"certificate", certificatePath}});
  return missing;
}

// Takes the addresses active at the moment of the call, so the answer can change while the
// certificate stays the same.
std::vector<std::string> machineDrift(const std::string& certificatePath) {
  return machineDrift(certificatePath, activeNonLoopbackIPv4());
}

}  // namespace zx4
