#include "tls/pair_check.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace zx4 {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

// No passphrase is ever supplied: an encrypted key fails to load.
int refusePassphrase(char*, int, int, void*) { return 0; }

}  // namespace

std::string pairMismatch(const std::string& certificatePath, const std::string& keyPath) {
  const File certificateFile(std::fopen(certificatePath.c_str(), "rb"));
  if (!certificateFile) return "the certificate cannot be opened";
  const std::unique_ptr<X509, CertificateFree> certificate(
      PEM_read_X509(certificateFile.get(), nullptr, nullptr, nullptr));
  const File keyFile(std::fopen(keyPath.c_str(), "rb"));
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  if (keyFile) key.reset(PEM_read_PrivateKey(keyFile.get(), nullptr, &refusePassphrase, nullptr));
  std::string problem;
  if (!certificate) {
    problem = "the certificate is not a PEM certificate";
  } else if (!keyFile) {
    problem = "the key cannot be opened";
  } else if (!key) {
    problem = "the key is not an unencrypted PEM private key";
  } else if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    problem = "the key does not match the certificate";
  }
  ERR_clear_error();
  return problem;
}

}  // namespace zx4
