/*
 * Opens and parses both files, then reports the first problem in a fixed order: certificate, key
 * file, key exposure, key format, match. The key is parsed only once its file has passed the
 * exposure check.
 */
#include "tls/pair_check.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "server/transport/key_exposure.hpp"
#include "tls/pem_files.hpp"

namespace zx4 {
namespace {

// No passphrase is ever supplied: an encrypted key fails to load.
int refusePassphrase(char*, int, int, void*) { return 0; }

}  // namespace

std::string pairMismatch(const std::string& certificatePath, const std::string& keyPath) {
  const pem::File certificateFile = pem::openForReading(certificatePath, LastLink::refused);
  if (!certificateFile) return "the certificate cannot be opened";
  // May be null; this is reported below, ahead of any problem with the key.
  const pem::Certificate certificate(PEM_read_X509(certificateFile.get(), nullptr, nullptr, nullptr));
  struct stat keyStatus {};
  const pem::File keyFile = pem::openForReading(keyPath, LastLink::refused, &keyStatus);
  const std::string exposure = keyFile ? keyExposure(keyStatus, keyPath) : std::string();
  pem::Key key;
  // Without a callback OpenSSL would ask for a passphrase on the terminal and block there.
  if (keyFile && exposure.empty()) key.reset(PEM_read_PrivateKey(keyFile.get(), nullptr, &refusePassphrase, nullptr));
  std::string problem;
  if (!certificate) {
    problem = "the certificate is not a PEM certificate";
  } else if (!keyFile) {
    problem = "the key cannot be opened";
  } else if (!exposure.empty()) {
    problem = exposure;
  } else if (!key) {
    problem = "the key is not an unencrypted PEM private key";
  } else if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    problem = "the key does not match the certificate";
  }
  // Failed PEM reads and a mismatch leave entries in the thread's OpenSSL error queue, where later
  // TLS calls could take them for their own.
  ERR_clear_error();
  return problem;
}

}  // namespace zx4
