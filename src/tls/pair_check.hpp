#pragma once
// Whether a certificate and a private key on disk belong together, checked
// before the pair is served: a mismatched pair would fail every handshake.

#include <string>

namespace zx4 {

// Empty when the key is an unencrypted PEM key that matches the first
// certificate of the file, and no other user can read or write the key
// (server/transport/key_exposure.hpp); otherwise what is wrong, in words.
// Each file is opened only when a regular file of bounded size stands at its
// name (not a link, a FIFO or a device), so the check never waits; anything
// else cannot be opened.
std::string pairMismatch(const std::string& certificatePath, const std::string& keyPath);

}  // namespace zx4
