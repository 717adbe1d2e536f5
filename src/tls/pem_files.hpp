#pragma once
// Owners for what reading a PEM file hands back, so every exit frees it.

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/regular_file.hpp"
#include "server/transport/https_pair.hpp"

namespace zx4::pem {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Names = std::unique_ptr<GENERAL_NAMES, NamesFree>;

// `path` when it is a regular file of bounded size, none otherwise: a FIFO,
// a device or a folder planted at the path is never opened in a way that
// could wait or act on it. `status`, when given, gets the opened file's.
File openForReading(const std::string& path, LastLink link, struct stat* status = nullptr);

}  // namespace zx4::pem
