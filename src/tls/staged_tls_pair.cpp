#include "tls/staged_tls_pair.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "common/unique_fd.hpp"
#include "tls/pair_check.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCertificate = "cert.pem";
constexpr const char* kKey = "key.pem";

void makePrivateFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::exists(folder, error)) return;
  fs::create_directories(folder, error);
  if (error) throw std::system_error(error, "create " + folder.string());
  ::chmod(folder.c_str(), 0700);
}

constexpr std::string_view kStagingPrefix = ".regenerating-";

// A run that was cut short (the process killed during the recipe) leaves
// its folder, maybe with a key in it; runs never overlap, so any such
// folder is a leftover.
void removeLeftovers(const fs::path& pairFolder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(pairFolder, error)) {
    if (entry.path().filename().string().starts_with(kStagingPrefix)) fs::remove_all(entry.path(), error);
  }
}

fs::path makeStagingFolder(const fs::path& pairFolder) {
  std::string pattern = (pairFolder / (std::string(kStagingPrefix) + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "create a folder in " + pairFolder.string());
  }
  return pattern;
}

// How one file was put in place, so that it can be undone.
enum class Placement { failed, exchanged, moved };

// Exchanges the staged file with the one in use, in one step; moves it when
// nothing is in use yet. The file system must support exchanging (Linux
// local file systems and tmpfs do); where it does not, the file replaces the
// one in use and cannot be put back.
Placement place(const fs::path& staged, const fs::path& target) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    return Placement::exchanged;
  }
  if (errno != ENOENT && errno != EINVAL) return Placement::failed;
  if (::rename(staged.c_str(), target.c_str()) == 0) return Placement::moved;
  return Placement::failed;
}

void putBack(Placement placement, const fs::path& staged, const fs::path& target) {
  if (placement == Placement::exchanged) {
    ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
  } else if (placement == Placement::moved) {
    ::rename(target.c_str(), staged.c_str());
  }
}

// The renames reach the disk before the change is recorded anywhere.
void syncFolder(const fs::path& folder) {
  const UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (descriptor) ::fsync(descriptor.get());
}

}  // namespace

StagedTLSPair::StagedTLSPair(fs::path pairFolder) : pairFolder_(std::move(pairFolder)) {
  makePrivateFolder(pairFolder_);
  removeLeftovers(pairFolder_);
  staging_ = makeStagingFolder(pairFolder_);
}

StagedTLSPair::~StagedTLSPair() {
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

bool StagedTLSPair::complete() const {
  std::error_code error;
  return fs::exists(staging_ / kCertificate, error) && fs::exists(staging_ / kKey, error);
}

std::string StagedTLSPair::mismatch() const {
  return pairMismatch((staging_ / kCertificate).string(), (staging_ / kKey).string());
}

std::string StagedTLSPair::takePlace() {
  const auto key = place(staging_ / kKey, pairFolder_ / kKey);
  if (key == Placement::failed) return std::string("the key could not be put in place: ") + std::strerror(errno);
  const auto certificate = place(staging_ / kCertificate, pairFolder_ / kCertificate);
  if (certificate == Placement::failed) {
    const std::string reason = std::string("the certificate could not be put in place: ") + std::strerror(errno);
    putBack(key, staging_ / kKey, pairFolder_ / kKey);
    return reason;
  }
  syncFolder(pairFolder_);
  return {};
}

}  // namespace zx4
