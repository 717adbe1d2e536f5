/*
 * Turns three environment values into a certificate path, a key path and a port, and later loads
 * the two files into an OpenSSL server context. resolveHttpsPair judges only the text of the
 * values; makeTlsContext opens the files, the certificate chain before the key, and then compares
 * the two. Bad settings and files that cannot be loaded surface as HTTPSPairError, worded for the
 * operator. The loading steps share OpenSSL's per-thread error queue, so it is emptied around
 * them, or an old entry would be reported as the cause of a new failure.
 */
#include "server/transport/https_pair.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "server/transport/key_exposure.hpp"

namespace zx4 {
namespace {

// The UTF-8 length of a space separator or tab at the start of `text`, or 0.
std::size_t leadingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (text[0] == ' ' || text[0] == '\t') return 1;
  // The space separators other than U+0020. In UTF-8 the first takes two bytes (C2 A0) and the
  // others three, which is where the bounds in trailingSpaceLength come from.
  static constexpr std::array<std::string_view, 16> kSpaces{
      "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
      "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
  for (const auto space : kSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// Cuts off the last two, then three bytes and asks whether that tail is exactly one space. For
// text ending in U+2003 the tail 80 83 matches nothing and the tail E2 80 83 gives 3.
std::size_t trailingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (text.back() == ' ' || text.back() == '\t') return 1;
  for (std::size_t length = 2; length <= 3 && length <= text.size(); ++length) {
    const auto tail = text.substr(text.size() - length);
    if (leadingSpaceLength(tail) == length) return length;
  }
  return 0;
}

bool isDeclared(std::optional<std::string_view> value) { return value && !trimmedTlsValue(*value).empty(); }

// The port, or 8443 when the variable is unset or blank. One sign is accepted, so "+443" gives
// 443, while "-1" parses and then fails the range test.
int resolvePort(std::optional<std::string_view> raw) {
  if (!raw) return 8443;
  const auto text = trimmedTlsValue(*raw);
  if (text.empty()) return 8443;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) throw HTTPSPairError::invalidPort(text);
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') throw HTTPSPairError::invalidPort(text);
    // Tested before multiplying, because signed overflow is undefined. The limit is
    // 9223372036854775807: after 922337203685477580 a digit 7 still fits, an 8 is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) throw HTTPSPairError::invalidPort(text);
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < 1 || value > 65535) throw HTTPSPairError::invalidPort(text);
  return static_cast<int>(value);
}

// The view points into the process environment and lasts only while the variable is left
// unchanged. A variable set to nothing gives an empty view, not nullopt; isDeclared and
// resolvePort treat both alike.
std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Takes the oldest queued error, usually the one nearest the cause, and drops the rest. The result
// is never empty, so useCertificateChain can use an empty string to mean success.
std::string openSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Supplies a passphrase of length zero. Without a callback OpenSSL would prompt on the terminal,
// and the start would wait until someone typed.
int refusePassphrase(char*, int, int, void*) { return 0; }

// One file of the pair, opened through the opener the stores use: a FIFO or
// a device named there never makes the start wait. `problem` says why it
// could not be opened.
struct PairFile {
  UniqueFd file;
  struct stat status {};
  std::string problem;
  // Borrows the descriptor that `file` owns (BIO_NOCLOSE), and is declared after it so as to be
  // destroyed first. Null whenever `problem` is set, so callers test `problem` before reading.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio{nullptr, &BIO_free};
};

PairFile openPairFile(const std::string& path) {
  RegularFile opened = openRegularFile(std::filesystem::path(path), kMaxPemFileBytes, LastLink::followed);
  PairFile pair;
  switch (opened.outcome) {
    case RegularFile::Outcome::opened:
      break;
    case RegularFile::Outcome::folder:
    case RegularFile::Outcome::notRegular:
      pair.problem = "it is not a regular file (a FIFO, a device or a folder)";
      return pair;
    case RegularFile::Outcome::tooLarge:
      pair.problem = "it is larger than a certificate chain or a key can be";
      return pair;
    case RegularFile::Outcome::failed:
      pair.problem = std::strerror(opened.error);
      return pair;
  }
  pair.file = std::move(opened.file);
  pair.status = opened.status;
  pair.bio.reset(BIO_new_fd(pair.file.get(), BIO_NOCLOSE));
  if (!pair.bio) pair.problem = openSslReason();
  return pair;
}

// The leaf certificate, then the rest of the chain, as
// SSL_CTX_use_certificate_chain_file reads them; an empty reason when loaded.
std::string useCertificateChain(SSL_CTX* native, BIO* chain) {
  const std::unique_ptr<X509, decltype(&X509_free)> leaf(
      PEM_read_bio_X509_AUX(chain, nullptr, &refusePassphrase, nullptr), &X509_free);
  // The context takes its own reference to the leaf, so the unique_ptr may release this one.
  if (!leaf || SSL_CTX_use_certificate(native, leaf.get()) != 1) return openSslReason();
  SSL_CTX_clear_chain_certs(native);
  while (X509* issuer = PEM_read_bio_X509(chain, nullptr, &refusePassphrase, nullptr)) {
    // On success the context takes over this reference to the issuer, so it is freed here only
    // when adding fails.
    if (SSL_CTX_add0_chain_cert(native, issuer) != 1) {
      X509_free(issuer);
      return openSslReason();
    }
  }
  // The read past the last certificate finds no start line: the chain ended.
  const unsigned long last = ERR_peek_last_error();
  // Another reason, such as a damaged block in the middle of the file, means that reading stopped
  // early; the chain is then refused instead of being served without its remaining issuers.
  if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE) return openSslReason();
  // The expected entry must go, or a later openSslReason would give it as the reason the key
  // failed.
  ERR_clear_error();
  return {};
}

void loadCertificateChain(SSL_CTX* native, const std::string& path) {
  const PairFile chain = openPairFile(path);
  if (!chain.problem.empty()) throw HTTPSPairError::certificateLoadFailed(path, chain.problem);
  if (auto reason = useCertificateChain(native, chain.bio.get()); !reason.empty()) {
    throw HTTPSPairError::certificateLoadFailed(path, reason);
  }
}

// A key others may read or write is refused once it is known to be a key,
// as the pair on disk is (key_exposure.hpp).
void loadPrivateKey(SSL_CTX* native, const std::string& path) {
  const PairFile file = openPairFile(path);
  if (!file.problem.empty()) throw HTTPSPairError::keyLoadFailed(path, file.problem);
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(file.bio.get(), nullptr, &refusePassphrase, nullptr), &EVP_PKEY_free);
  if (!key) throw HTTPSPairError::keyLoadFailed(path, openSslReason());
  // Judged on the status that came with the opened file, not by looking the name up again, so the
  // verdict concerns the file the key was read from.
  if (const auto exposure = keyExposure(file.status, path); !exposure.empty()) {
    throw HTTPSPairError::keyExposed(path, exposure);
  }
  if (SSL_CTX_use_PrivateKey(native, key.get()) != 1) throw HTTPSPairError::keyLoadFailed(path, openSslReason());
}

}  // namespace

HTTPSPairError HTTPSPairError::incompleteConfiguration(std::string_view missing, std::string_view present) {
  return HTTPSPairError(HTTPSPairErrorCase::incompleteConfiguration,
                        "TLS configuration incomplete: " + std::string(present) + " is set but " +
                            std::string(missing) +
                            " is not. Set both, or neither to serve as ~/.zx4/tls.json says (by default "
                            "HTTPS with the engine's own pair).");
}

HTTPSPairError HTTPSPairError::invalidPort(std::string_view value) {
  return HTTPSPairError(HTTPSPairErrorCase::invalidPort,
                        "Invalid ZX4_TLS_PORT value \"" + std::string(value) + "\": expected an integer in 1...65535.");
}

HTTPSPairError HTTPSPairError::certificateLoadFailed(std::string_view path, std::string_view reason) {
  return HTTPSPairError(HTTPSPairErrorCase::certificateLoadFailed,
                        "Failed to load TLS certificate from ZX4_TLS_CERT=\"" + std::string(path) + "\": " +
                            std::string(reason) +
                            ". Generate a pair with tls/gen-cert.sh, installed as " +
                            (paths::executableDirectory() / "tls" / "gen-cert.sh").string());
}

HTTPSPairError HTTPSPairError::keyLoadFailed(std::string_view path, std::string_view reason) {
  return HTTPSPairError(HTTPSPairErrorCase::keyLoadFailed,
                        "Failed to load TLS private key from ZX4_TLS_KEY=\"" + std::string(path) + "\": " +
                            std::string(reason) + ". The key must be PEM and unencrypted (no passphrase).");
}

HTTPSPairError HTTPSPairError::keyExposed(std::string_view path, std::string_view exposure) {
  return HTTPSPairError(HTTPSPairErrorCase::keyExposed, "The TLS private key from ZX4_TLS_KEY=\"" +
                                                            std::string(path) + "\" is not served: " +
                                                            std::string(exposure) + ".");
}

// The result is a view into the caller's text, which must outlive it. Each pass removes one whole
// character and a length of 0 ends the loop: a tab and U+00A0 before "key.pem" and a space after
// it go as 1, 2 and 1 bytes.
std::string_view trimmedTlsValue(std::string_view text) {
  while (const auto length = leadingSpaceLength(text)) text.remove_prefix(length);
  while (const auto length = trailingSpaceLength(text)) text.remove_suffix(length);
  return text;
}

std::optional<HTTPSPair> resolveHttpsPair(std::optional<std::string_view> certificatePath,
                                          std::optional<std::string_view> keyPath,
                                          std::optional<std::string_view> rawPort) {
  const bool certificateSet = isDeclared(certificatePath);
  const bool keySet = isDeclared(keyPath);
  if (certificateSet && !keySet) throw HTTPSPairError::incompleteConfiguration("ZX4_TLS_KEY", "ZX4_TLS_CERT");
  if (keySet && !certificateSet) throw HTTPSPairError::incompleteConfiguration("ZX4_TLS_CERT", "ZX4_TLS_KEY");
  // Neither path is set here, so the port is not looked at: a malformed ZX4_TLS_PORT raises an
  // error only together with a pair.
  if (!certificateSet) return std::nullopt;
  return HTTPSPair{std::string(trimmedTlsValue(*certificatePath)), std::string(trimmedTlsValue(*keyPath)),
                   resolvePort(rawPort)};
}

std::optional<HTTPSPair> httpsPairFromEnvironment() {
  return resolveHttpsPair(environment("ZX4_TLS_CERT"), environment("ZX4_TLS_KEY"), environment("ZX4_TLS_PORT"));
}

std::shared_ptr<boost::asio::ssl::context> makeTlsContext(const HTTPSPair& pair) {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // TLS 1.2 offers only forward-secret AEAD suites: the CBC and plain-RSA
  // ones that OpenSSL's default list adds are rated weak by TLS scanners,
  // and every browser that speaks TLS 1.2 has one of these. TLS 1.3 keeps
  // its own (all AEAD) suites.
  SSL_CTX_set_cipher_list(native,
                          "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                          "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
  // The list is in the order of preference: the server's, not the client's.
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_default_passwd_cb(native, &refusePassphrase);
  ERR_clear_error();
  loadCertificateChain(native, pair.certificatePath);
  loadPrivateKey(native, pair.keyPath);
  // Needs both halves in place, as it compares the certificate's public key with the private
  // key's. OpenSSL's own entry is dropped in favour of plainer words.
  if (SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    throw HTTPSPairError::keyLoadFailed(pair.keyPath, "the key does not match the certificate");
  }
  return context;
}

}  // namespace zx4
