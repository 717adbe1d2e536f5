/*
 * Does the store's disk work with plain POSIX calls, so that it controls when data is flushed and
 * when names change. A replacement writes and flushes a temporary file, renames it over the
 * target, then syncs the folder; that order is what keeps a half-written file from showing under
 * the real name. Descriptors are owned by a small guard, so a thrown failure still closes them.
 * The functions share no state beyond the file system, so callers must put changes to one file in
 * order themselves.
 */
#include "naming/store_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zx4::storefile {
namespace {

// Takes the error number as a value because building the message may run calls that change errno.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view contents, const std::filesystem::path& path) {
  while (!contents.empty()) {
    const auto written = ::write(fd, contents.data(), contents.size());
    // A signal that arrives before anything is written is no failure, so the write is tried again.
    // A short write is normal too: the loop drops the bytes taken and goes on with the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail("Could not write", path, errno);
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Sits in the target's own folder because a rename is atomic only within one file system. The
// generator is per thread, so pool threads need no lock.
std::filesystem::path temporaryBeside(const std::filesystem::path& file) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::ostringstream name;
  name << "." << file.filename().string() << ".tmp-" << ::getpid() << "-" << std::hex
       << generator();
  return file.parent_path() / name.str();
}

// Makes the rename itself durable; a folder that cannot be synced is not an
// error worth failing a save that already replaced the file.
void syncFolder(const std::filesystem::path& folder) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::string utcStamp(SystemTime now) {
  // Rounded down first, as the standard lets to_time_t round or truncate.
  const std::time_t time =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm calendar{};
  // Fills a local struct, whereas gmtime shares one buffer between threads.
  gmtime_r(&time, &calendar);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &calendar);
  return text;
}

}  // namespace

void createFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("Could not create the folder " + folder.string() + ": " +
                             error.message());
  }
}

std::optional<std::string> readIfExists(const std::filesystem::path& file) {
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // ENOENT also covers a missing parent folder, so a first start reads as no file; other failures
  // to open throw.
  if (fd.get() < 0 && errno == ENOENT) return std::nullopt;
  if (fd.get() < 0) fail("Could not open", file, errno);
  std::string contents;
  char buffer[8192];
  for (;;) {
    const auto count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail("Could not read", file, errno);
    if (count == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(count));
  }
}

void replaceAtomically(const std::filesystem::path& file, std::string_view contents) {
  createFolder(file.parent_path());
  const auto temporary = temporaryBeside(file);
  FileDescriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  // Thrown outside the try block: if the name already existed, the file is not ours to unlink.
  if (fd.get() < 0) fail("Could not create", temporary, errno);
  try {
    writeAll(fd.get(), contents, temporary);
    // Flushed before the rename, or a crash could leave the real name on a file whose data never
    // reached the disk.
    if (::fsync(fd.get()) != 0) fail("Could not flush", temporary, errno);
    // Closed by hand because close can report a late write error. Releasing first keeps the guard
    // from closing the same number again.
    if (::close(fd.release()) != 0) fail("Could not close", temporary, errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0) fail("Could not replace", file, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncFolder(file.parent_path());
}

// The stamp is added to the full path, so the file stays in its folder and only its name changes.
std::filesystem::path moveAside(const std::filesystem::path& file, SystemTime now) {
  const auto base = file.string() + ".corrupt-" + utcStamp(now);
  auto target = std::filesystem::path(base);
  for (int suffix = 1; std::filesystem::exists(target) && suffix < 1000; ++suffix) {
    target = base + "-" + std::to_string(suffix);
  }
  if (::rename(file.c_str(), target.c_str()) != 0) fail("Could not move aside", file, errno);
  return target;
}

}  // namespace zx4::storefile
