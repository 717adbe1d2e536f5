#pragma once
// The certificate pair that the HTTPS listener serves, and its port, as the
// environment gives them: ZX4_TLS_CERT and ZX4_TLS_KEY (both or neither;
// blank counts as unset) and ZX4_TLS_PORT (1-65535, default 8443).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/typed_error.hpp"

namespace boost::asio::ssl {
class context;
}

namespace zx4 {

struct HTTPSPair {
  std::string certificatePath;
  std::string keyPath;
  int port = 8443;

  friend bool operator==(const HTTPSPair&, const HTTPSPair&) = default;
};

enum class HTTPSPairErrorCase { incompleteConfiguration, invalidPort, certificateLoadFailed, keyLoadFailed, keyExposed };

class HTTPSPairError : public TypedError<HTTPSPairErrorCase> {
 public:
  static HTTPSPairError incompleteConfiguration(std::string_view missing, std::string_view present);
  static HTTPSPairError invalidPort(std::string_view value);
  static HTTPSPairError certificateLoadFailed(std::string_view path, std::string_view reason);
  static HTTPSPairError keyLoadFailed(std::string_view path, std::string_view reason);
  // A key other users can read or write (`exposure`, key_exposure.hpp).
  static HTTPSPairError keyExposed(std::string_view path, std::string_view exposure);

 private:
  using TypedError::TypedError;
};

// The pair from the three values (absent: the variable is unset); none when
// neither path is set.
std::optional<HTTPSPair> resolveHttpsPair(std::optional<std::string_view> certificatePath,
                                          std::optional<std::string_view> keyPath,
                                          std::optional<std::string_view> rawPort);
std::optional<HTTPSPair> httpsPairFromEnvironment();

// Trims the space separators of Unicode and tabs at both ends (not line
// feeds or carriage returns).
std::string_view trimmedTlsValue(std::string_view text);

// A certificate chain or a key is a few kilobytes; a larger file is none.
inline constexpr std::uintmax_t kMaxPemFileBytes = 1024 * 1024;

// The server TLS context: TLS 1.2 at least, the certificate chain and the
// unencrypted key (no passphrase is ever asked for), key and certificate
// checked to match. Each file is read only when a regular file of bounded
// size stands at its name (links followed), so a FIFO or a device there
// never makes the call wait; a key that others can read or write is refused
// (HTTPSPairError::keyExposed), as the pair on disk is.
std::shared_ptr<boost::asio::ssl::context> makeTlsContext(const HTTPSPair& pair);

}  // namespace zx4
