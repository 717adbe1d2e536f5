#pragma once
// Whether a private key on disk may be served, for who else can reach it.
// Users other than its owner may not read or write it, nor its group write
// it (SSH and database servers refuse their keys the same way); its group
// may read it, as Debian's ssl-cert group arranges. A key that another user
// owns, in a folder anyone may write to, could have been put there by
// anyone, whatever its mode.

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace zx4 {

// Empty when the key at `keyPath`, opened with `key` as its status, may be
// served; otherwise why not, in words.
std::string keyExposure(const struct stat& key, const std::filesystem::path& keyPath);

}  // namespace zx4
