#pragma once
// Reading and writing "tls.json". A file that cannot be read or decoded is
// left exactly as it is (never moved aside, never written over): the
// operator repairs or deletes it, and until then the engine replaces no pair.

#include <filesystem>
#include <memory>

#include "settings/store_file_io.hpp"
#include "tls/tls_installation.hpp"

namespace zx4 {

struct DeclaredInstallation {
  enum class State { declared, absent, unreadable };

  State state = State::absent;
  TLSInstallation installation;  // meaningful when declared

  friend bool operator==(const DeclaredInstallation&, const DeclaredInstallation&) = default;
};

// The declaration file in a state directory.
std::filesystem::path tlsDeclarationPath(const std::filesystem::path& stateDirectory);

// Absent without a log line; unreadable with a warning.
DeclaredInstallation loadTlsDeclaration(const std::filesystem::path& file,
                                        const std::shared_ptr<StoreFileIO>& io = systemStoreFileIO());

// The file's text: pretty-printed, keys sorted, "origin" only when known.
std::string encodeTlsDeclaration(const TLSInstallation& installation);

// Replaces the file atomically, creating its folder; a failure is logged and
// otherwise ignored (the start-up's decision stands).
void saveTlsDeclaration(const TLSInstallation& installation, const std::filesystem::path& file,
                        const std::shared_ptr<StoreFileIO>& io = systemStoreFileIO());

// The same, for the operator's own changes: a failure is thrown.
void writeTlsDeclaration(const TLSInstallation& installation, const std::filesystem::path& stateDirectory,
                         const std::shared_ptr<StoreFileIO>& io = systemStoreFileIO());

}  // namespace zx4
