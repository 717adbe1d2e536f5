/*
 * Reads, replaces, moves and lists settings files with system calls, throwing on failure. A save
 * writes a hidden temporary file beside the target and renames it into place, so a process killed
 * in between leaves only that extra file. removeStaleTemporaries() later recognises such leftovers
 * by the prefix and digit count that replaceFile() used to name them, so both sides must change
 * together. Only the steps of a replacement go through FileCalls; the rest calls the system
 * directly.
 */
#include "settings/store_file_io.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/logging/log.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"

namespace zx4 {
namespace {

// The error number arrives by value, read from errno at the call, because building the message
// here could change errno.
[[noreturn]] void fail(int error, std::string_view operation, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), std::string(operation) + " " + path.string());
}

[[noreturn]] void tooLarge(const std::filesystem::path& path, std::uintmax_t size) {
  throw StoreFileTooLarge(path.string() + " holds " + std::to_string(size) + " bytes, more than the " +
                          std::to_string(kMaxStoreFileBytes / (1024 * 1024)) + " MiB a settings file may hold");
}

constexpr char kHex[] = "0123456789abcdef";
constexpr std::size_t kSuffixDigits = 12;

std::string temporaryPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp-"; }

// Each thread has its own generator, so no lock is needed. Twelve digits use the low 48 bits of
// the value, lowest four first: a value ending in 0x1a starts the suffix with "a1".
std::string randomSuffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string suffix;
  std::uint64_t value = generator();
  for (std::size_t i = 0; i < kSuffixDigits; ++i, value >>= 4) suffix += kHex[value & 0xF];
  return suffix;
}

// One write may take fewer bytes than offered: if 4,096 of 10,000 are taken, the loop goes on with
// the remaining 5,904. An interrupted call is repeated from the same place.
void writeAll(FileCalls& calls, int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = calls.write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Makes the rename itself durable; a folder that cannot be synced does not
// undo a rename that already happened.
void syncFolder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

class SystemStoreFileIO final : public StoreFileIO {
 public:
  explicit SystemStoreFileIO(FileCalls& calls) : calls_(calls) {}

  // A path that cannot be examined counts as absent instead of throwing, and so does a link whose
  // target is missing.
  bool exists(const std::filesystem::path& path) override {
    std::error_code error;
    return std::filesystem::exists(path, error);
  }

  // An empty folder is what parent_path() gives for a bare file name, and it needs no creating.
  void createDirectories(const std::filesystem::path& folder) override {
    if (folder.empty() || exists(folder)) return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::system_error(error, "create folder " + folder.string());
  }

  // Opened the way every stored file is: the name not followed when a link,
  // the open unable to wait, and only a regular file of bounded size; the
  // count is checked again while reading, for a file that grows meanwhile.
  std::string readFile(const std::filesystem::path& path) override {
    RegularFile opened = openRegularFile(path, kMaxStoreFileBytes, LastLink::refused);
    switch (opened.outcome) {
      case RegularFile::Outcome::opened:
        break;
      case RegularFile::Outcome::tooLarge:
        // tooLarge() and fail() do not return, so these cases cannot run on into the next one.
        tooLarge(path, static_cast<std::uintmax_t>(opened.status.st_size));
      case RegularFile::Outcome::folder:
      case RegularFile::Outcome::notRegular:
        throw std::runtime_error(path.string() + " is not a regular file (a link, a FIFO, a device or a folder)");
      case RegularFile::Outcome::failed:
        fail(opened.error, "open", path);
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
      const ssize_t count = ::read(opened.file.get(), buffer, sizeof buffer);
      if (count == 0) return bytes;
      if (count < 0) {
        if (errno == EINTR) continue;
        fail(errno, "read", path);
      }
      bytes.append(buffer, static_cast<std::size_t>(count));
      // Checked after each append, so at most one buffer beyond the limit is held in memory; a
      // file of exactly 16 MiB is still accepted.
      if (bytes.size() > kMaxStoreFileBytes) tooLarge(path, bytes.size());
    }
  }

  void replaceFile(const std::filesystem::path& path, std::string_view bytes) override {
    // In the same folder as the target, because a rename cannot cross file systems.
    const auto temporary = path.parent_path() / (temporaryPrefix(path) + randomSuffix());
    // O_EXCL makes a name already taken an error instead of opening somebody else's file. That
    // failure is raised before the try block, so the existing file is not unlinked.
    UniqueFd fd(calls_.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) fail(errno, "create", temporary);
    // Any failure up to and including the rename removes the temporary file and leaves the old
    // content of the target in place.
    try {
      writeAll(calls_, fd.get(), bytes, temporary);
      // Synced before the rename; otherwise a power loss could leave the new name pointing at data
      // that never reached the disk.
      if (calls_.fsync(fd.get()) != 0) fail(errno, "fsync", temporary);
      // Closed here rather than by the owner's end, so that a write error
      // reported only by the close fails the save.
      if (calls_.close(fd.release()) != 0) fail(errno, "close", temporary);
      if (calls_.rename(temporary.c_str(), path.c_str()) != 0) fail(errno, "rename to", path);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
    // Outside the try block, because after the rename the temporary name no longer exists.
    syncFolder(path.parent_path());
  }

  void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // These two codes mean that the flag or the call is not supported. Anything else, such as
    // EEXIST for a taken name, is a real failure.
    if (errno != EINVAL && errno != ENOSYS) fail(errno, "move aside", from);
    // File systems without RENAME_NOREPLACE: a hard link never replaces.
    if (::link(from.c_str(), to.c_str()) != 0) fail(errno, "move aside", from);
    // The file has both names until this succeeds, so a failure here leaves it under both.
    if (::unlink(from.c_str()) != 0) fail(errno, "move aside", from);
  }

  std::vector<std::string> regularFileNames(const std::filesystem::path& folder) override {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
      // An entry that cannot be examined, for example one deleted during the listing, is skipped
      // and does not end the loop. The link test is needed because is_regular_file() follows
      // links.
      std::error_code ignored;
      if (entries->is_regular_file(ignored) && !entries->is_symlink(ignored)) {
        names.push_back(entries->path().filename().string());
      }
    }
    // A listing that breaks off midway throws instead of returning the names found so far.
    if (error) throw std::system_error(error, "list " + folder.string());
    return names;
  }

  void removeFile(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) fail(errno, "remove", path);
  }

 private:
  FileCalls& calls_;
};

}  // namespace

// For "views.json" the prefix ".views.json.tmp-" has 16 characters, so only names of exactly 28
// match. Checking length and digits spares a file such as ".views.json.tmp-old" from being
// removed.
bool isTemporaryOf(const std::filesystem::path& path, std::string_view name) {
  const std::string prefix = temporaryPrefix(path);
  if (name.size() != prefix.size() + kSuffixDigits || !name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of(kHex) == std::string_view::npos;
}

// The inner try lets the loop go on after one file cannot be removed; the outer one covers the
// listing. The temporary file of a running save matches as well, and removing it would make that
// save's rename fail.
void removeStaleTemporaries(const std::filesystem::path& path, StoreFileIO& io) {
  const auto folder = path.parent_path();
  try {
    for (const auto& name : io.regularFileNames(folder)) {
      if (!isTemporaryOf(path, name)) continue;
      const auto temporary = folder / name;
      try {
        io.removeFile(temporary);
        Log::settings().info("Stale temporary settings file removed", {{"file", temporary.string()}});
      } catch (const std::exception& error) {
        Log::settings().warning("Stale temporary settings file could not be removed",
                                {{"file", temporary.string()}, {"error", error.what()}});
      }
    }
  } catch (const std::exception& error) {
    Log::settings().warning("Stale temporary settings files could not be looked for",
                            {{"file", path.string()}, {"error", error.what()}});
  }
}

std::shared_ptr<StoreFileIO> systemStoreFileIO() {
  // One shared instance for the whole process, built on first use.
  static const auto io = std::make_shared<SystemStoreFileIO>(FileCalls::system());
  return io;
}

std::shared_ptr<StoreFileIO> systemStoreFileIO(FileCalls& calls) { return std::make_shared<SystemStoreFileIO>(calls); }

}  // namespace zx4
