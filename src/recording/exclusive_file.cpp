/*
 * Turns a requested path into a new file by walking a fixed list of candidate names and letting an
 * exclusive open decide each one. create() makes the parent folder, then takes one name at a time
 * from candidate() and hands it to attemptExclusive(), whose answer steers the loop: a taken name
 * moves on, a refusal throws, a handle ends the search. No step asks beforehand whether a name is
 * free, because another creator could take it between the question and the open.
 */
#include "recording/exclusive_file.hpp"

#include <fcntl.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#include "recording/writer_error.hpp"

namespace zx4::ExclusiveFile {
namespace {

// A ladder of zero or less counts as one rung, which is the requested name itself.
int rungs(int ladder) { return std::max(ladder, 1); }

std::uint32_t randomValue() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  return static_cast<std::uint32_t>(std::random_device{}());
}

std::filesystem::path withSuffix(const std::filesystem::path& requested, const char* suffix) {
  // The suffix goes before the last extension: take.wav with _01 becomes take_01.wav.
  std::string name = requested.stem().string() + suffix + requested.extension().string();
  return requested.parent_path() / name;
}

void createFolder(const std::filesystem::path& requested) {
  const auto folder = requested.parent_path();
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error) return;
  throw WriterError::fileCreationFailed("Cannot create the recording folder " + folder.string() + ": " +
                                        error.message());
}

}  // namespace

std::size_t candidateCount(int ladder) {
  return static_cast<std::size_t>(rungs(ladder)) + kRandomCandidates;
}

std::filesystem::path candidate(const std::filesystem::path& requested, int ladder,
                                std::size_t index) {
  if (index == 0) return requested;
  char suffix[32];
  // With a ladder of 3, index 0 is the plain name, 1 and 2 give _01 and _02, and 3 to 10 are
  // random: 11 candidates.
  if (index < static_cast<std::size_t>(rungs(ladder))) {
    std::snprintf(suffix, sizeof suffix, "_%02zu", index);
  } else {
    std::snprintf(suffix, sizeof suffix, "_%08x", randomValue());
  }
  return withSuffix(requested, suffix);
}

Attempt attemptExclusive(const std::filesystem::path& path, FileCalls& calls) {
  const std::string& native = path.native();
  // open() would stop at an embedded NUL and create a file under a shortened name.
  if (native.empty() || native.find('\0') != std::string::npos) {
    return Refused{"path has no filesystem representation"};
  }
  int descriptor = -1;
  do {
    // Readable too: a writer whose file was removed reads back what it
    // wrote since it last saw the file named.
    descriptor = calls.open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor >= 0) return FileHandle(descriptor, calls);
  if (errno == EEXIST) return Taken{};
  return Refused{describeErrno(errno)};
}

Opened create(const std::filesystem::path& requested, int ladder, FileCalls& calls) {
  createFolder(requested);
  const std::size_t count = candidateCount(ladder);
  for (std::size_t index = 0; index < count; ++index) {
    // Kept for the result, since asking again for a random candidate would give a different name.
    auto path = candidate(requested, ladder, index);
    auto attempt = attemptExclusive(path, calls);
    if (std::holds_alternative<Taken>(attempt)) continue;
    if (auto* refused = std::get_if<Refused>(&attempt)) {
      throw WriterError::fileCreationFailed("Cannot create the recording file " + path.string() + ": " +
                                            refused->reason);
    }
    return Opened{std::move(std::get<FileHandle>(attempt)), std::move(path), requested};
  }
  throw WriterError::fileCreationFailed("Cannot create the recording file " + requested.string() +
                                        ": no free name could be created");
}

}  // namespace zx4::ExclusiveFile
