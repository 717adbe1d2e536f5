#pragma once
// The file operations of the settings stores, behind an interface so that a
// test can make one of them fail (the tests run as root, which no permission
// stops).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_calls.hpp"

namespace zx4 {

// No settings file comes near this size; reading a far larger one (planted,
// or grown by a fault) would cost the boot minutes and gigabytes.
inline constexpr std::uintmax_t kMaxStoreFileBytes = 16 * 1024 * 1024;

// A file over kMaxStoreFileBytes: it was not read. The store treats it as
// undecodable.
class StoreFileTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StoreFileIO {
 public:
  virtual ~StoreFileIO() = default;

  // Whether anything (file, folder, link target) is at `path`.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Creates `folder` with its missing parents unless something is there.
  virtual void createDirectories(const std::filesystem::path& folder) = 0;
  // The whole file; StoreFileTooLarge when it holds more than
  // kMaxStoreFileBytes.
  virtual std::string readFile(const std::filesystem::path& path) = 0;
  // Temporary file beside `path`, every byte written, fsync, rename over
  // `path`: a reader sees the whole old file or the whole new one.
  virtual void replaceFile(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Renames `from` to `to`; fails with EEXIST instead of replacing `to`.
  virtual void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // The names of the regular files in `folder` (links and folders left out).
  virtual std::vector<std::string> regularFileNames(const std::filesystem::path& folder) = 0;
  virtual void removeFile(const std::filesystem::path& path) = 0;
};

// Whether `name` is one of the temporary files replaceFile() makes beside
// `path`: "." + its file name + ".tmp-" + twelve lowercase hex digits.
bool isTemporaryOf(const std::filesystem::path& path, std::string_view name);

// Removes the temporary files that saves of `path` interrupted by a kill
// left beside it, logging each; nothing else is touched, and a failure is
// logged, never thrown. Call it only while nothing replaces `path`.
void removeStaleTemporaries(const std::filesystem::path& path, StoreFileIO& io);

// Failures are std::system_error whose what() names the operation, the path
// and the system's description.
std::shared_ptr<StoreFileIO> systemStoreFileIO();
// The same, with each replacement's file created, written, synced, closed
// and renamed through `calls`, which must outlive it.
std::shared_ptr<StoreFileIO> systemStoreFileIO(FileCalls& calls);

}  // namespace zx4
