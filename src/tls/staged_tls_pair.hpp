#pragma once
// A new pair made beside the one in use and put in its place only once it is
// whole and its key belongs to its certificate. The recipe writes into a
// private folder inside the pair folder (same file system, so the files can
// be renamed into place); the old pair stays untouched until then, and a
// failure on the way leaves it as it was.

#include <filesystem>
#include <string>

namespace zx4 {

class StagedTLSPair {
 public:
  // Makes the pair folder (private) when it is missing and a new private
  // folder inside it, removing those of earlier runs that were cut short;
  // throws std::system_error when either cannot be made. Only one may exist
  // for a pair folder at a time.
  explicit StagedTLSPair(std::filesystem::path pairFolder);
  // Removes the staging folder with whatever is left in it (an unused new
  // pair, or the old pair once replaced).
  ~StagedTLSPair();
  StagedTLSPair(const StagedTLSPair&) = delete;
  StagedTLSPair& operator=(const StagedTLSPair&) = delete;

  // Where the recipe writes "cert.pem" and "key.pem".
  const std::filesystem::path& folder() const { return staging_; }
  // Both staged files exist.
  bool complete() const;
  // Empty when the staged key belongs to the staged certificate; otherwise
  // what is wrong, in words.
  std::string mismatch() const;
  // Swaps the staged pair with the pair in use, key and certificate
  // together: when the second file cannot take its place the first is put
  // back. Empty on success; otherwise the reason, and the old pair is still
  // in use.
  std::string takePlace();

 private:
  std::filesystem::path pairFolder_;
  std::filesystem::path staging_;
};

}  // namespace zx4
