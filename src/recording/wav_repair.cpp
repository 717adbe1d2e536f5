#include "recording/wav_repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <variant>

#include "common/logging/log.hpp"
#include "recording/file_handle.hpp"
#include "recording/wav_header.hpp"

namespace zx4::WAVRepair {
namespace {

namespace fs = std::filesystem;

struct Repaired {
  std::uint32_t announcedDataSize;
  std::uint32_t dataSize;
  double regainedSeconds;
  double durationSeconds;
};
struct Removed {};
struct Intact {};
struct Skipped {};
// Announces more than it holds: no writer of ours leaves that.
struct Truncated {
  std::uint32_t announcedDataSize;
  std::uint32_t dataSize;
};
struct Failed {
  std::string error;
};
using Outcome = std::variant<Repaired, Removed, Intact, Skipped, Truncated, Failed>;

std::string fixed3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

bool isSweptExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".wav" || extension == ".bwf";
}

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

bool isCanonicalHeader(const std::uint8_t* header) {
  return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0 &&
         std::memcmp(header + 12, "fmt ", 4) == 0 && wav::getU32(header + 16) == 16 &&
         std::memcmp(header + 36, "data", 4) == 0 && wav::getU16(header + 20) == 1 &&
         wav::getU16(header + 32) != 0 && wav::getU32(header + 28) != 0;
}

// A chunk id is four letters, digits or spaces starting with a letter
// ("LIST", "id3 ", "bext"), and its size must fit in what follows.
bool isPlausibleChunkHeader(const std::uint8_t* bytes, std::uint64_t roomAfterHeader) {
  if (!std::isalpha(bytes[0])) return false;
  for (int i = 1; i < 4; ++i) {
    if (!std::isalnum(bytes[i]) && bytes[i] != ' ') return false;
  }
  return wav::getU32(bytes + 4) <= roomAfterHeader;
}

// Only asked when the data size disagrees with the length. Only an actual
// chunk header right after the announced data (and its pad byte) gives the
// file away. The RIFF size proves nothing: a recording killed between the
// two size writes of an older version holds a RIFF size that matches its
// length over a stale data size, and is exactly the file to mend.
bool hasChunkAfterData(const FileHandle& file, const Inspection& facts) {
  const std::uint64_t available = facts.fileSize - wav::kHeaderBytes;
  if (facts.announcedDataSize >= available) return false;
  const std::uint64_t chunkStart =
      wav::kHeaderBytes + facts.announcedDataSize + (facts.announcedDataSize & 1u);
  if (chunkStart + 8 > facts.fileSize) return false;
  std::uint8_t bytes[8];
  if (!file.readAllAt(bytes, sizeof bytes, static_cast<off_t>(chunkStart))) return false;
  return isPlausibleChunkHeader(bytes, facts.fileSize - chunkStart - 8);
}

std::optional<Inspection> inspectOpen(const FileHandle& file) {
  struct stat status {};
  if (::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const std::uint64_t fileSize = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
  if (fileSize < wav::kHeaderBytes) return std::nullopt;
  std::uint8_t header[wav::kHeaderBytes];
  if (!file.readAllAt(header, sizeof header, 0)) return std::nullopt;
  if (!isCanonicalHeader(header)) return std::nullopt;
  if (fileSize - 8 > 0xFFFFFFFFull) return std::nullopt;
  Inspection facts;
  facts.byteRate = wav::getU32(header + 28);
  facts.blockAlignment = wav::getU16(header + 32);
  facts.announcedDataSize = wav::getU32(header + wav::kDataSizeOffset);
  facts.riffSize = wav::getU32(header + wav::kRiffSizeOffset);
  facts.fileSize = fileSize;
  facts.chunkAfterData = hasChunkAfterData(file, facts);
  return facts;
}

// The data size is all the file holds past its header; or that of its
// whole frames when the RIFF size covers the rest (an odd data chunk's pad
// byte, as other programs write it).
bool isConsistent(const Inspection& facts, std::uint32_t available, std::uint32_t wholeFrames) {
  if (facts.announcedDataSize == available) return true;
  return facts.announcedDataSize == wholeFrames && facts.riffSize == facts.fileSize - 8;
}

Outcome removeWithoutSamples(const fs::path& path) {
  std::error_code error;
  if (fs::remove(path, error) || !error) return Removed{};
  return Failed{"remove failed (" + error.message() + ")"};
}

// A file left by a writer killed before its header was written is empty.
bool isEmptyFile(const fs::path& path) {
  std::error_code error;
  return fs::file_size(path, error) == 0 && !error;
}

// A writer's header lags its data, never runs ahead of its whole frames: a
// file that announces more was cut short by something else, and what it
// lacks is not regained by mending it.
Outcome repair(const fs::path& path) {
  if (isEmptyFile(path)) return removeWithoutSamples(path);
  const auto facts = inspect(path);
  if (!facts || facts->chunkAfterData) return Skipped{};
  const auto available = static_cast<std::uint32_t>(facts->fileSize - wav::kHeaderBytes);
  const std::uint32_t dataSize = available - available % facts->blockAlignment;
  if (dataSize == 0) return removeWithoutSamples(path);
  if (isConsistent(*facts, available, dataSize)) return Intact{};
  if (facts->announcedDataSize > dataSize) return Truncated{facts->announcedDataSize, dataSize};
  if (auto error = writeSizes(path, dataSize + wav::kRiffSizeOverhead, dataSize)) {
    return Failed{std::move(*error)};
  }
  const double byteRate = facts->byteRate;
  return Repaired{facts->announcedDataSize, dataSize,
                  (static_cast<double>(dataSize) - facts->announcedDataSize) / byteRate,
                  dataSize / byteRate};
}

void count(Summary& summary, const Outcome& outcome) {
  if (const auto* repaired = std::get_if<Repaired>(&outcome)) {
    ++summary.repaired;
    summary.recoveredSeconds += repaired->regainedSeconds;
  } else if (std::holds_alternative<Removed>(outcome)) {
    ++summary.removed;
  } else if (std::holds_alternative<Intact>(outcome)) {
    ++summary.intact;
  } else if (std::holds_alternative<Skipped>(outcome) || std::holds_alternative<Truncated>(outcome)) {
    ++summary.skipped;
  } else {
    ++summary.failed;
  }
}

void report(const Outcome& outcome, const fs::path& path) {
  if (const auto* repaired = std::get_if<Repaired>(&outcome)) {
    Log::audio().warning("Repaired a WAV left by an unclean exit",
                         {{"file", path.string()},
                          {"recoveredSeconds", fixed3(repaired->regainedSeconds)},
                          {"durationSeconds", fixed3(repaired->durationSeconds)},
                          {"announcedDataSize", repaired->announcedDataSize},
                          {"dataSize", repaired->dataSize}});
  } else if (std::holds_alternative<Removed>(outcome)) {
    Log::audio().warning("Removed a WAV without samples left by an unclean exit", {{"file", path.string()}});
  } else if (const auto* truncated = std::get_if<Truncated>(&outcome)) {
    Log::audio().warning("Left a WAV that holds less than its header announces as it is",
                         {{"file", path.string()},
                          {"announcedDataSize", truncated->announcedDataSize},
                          {"dataSize", truncated->dataSize}});
  } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
    Log::audio().error("Could not repair an abandoned WAV",
                       {{"file", path.string()}, {"error", failed->error}});
  }
}

void visitFile(const fs::directory_entry& entry, Summary& summary) {
  if (!isSweptExtension(entry.path())) return;
  std::error_code error;
  if (!entry.is_symlink(error) && !error && entry.is_regular_file(error) && !error) {
    ++summary.scanned;
    const Outcome outcome = repair(entry.path());
    count(summary, outcome);
    report(outcome, entry.path());
  }
}

// Depth first; a folder that cannot be listed below the top is passed over
// and the walk goes on.
void sweepDirectory(const fs::path& directory, Summary& summary) {
  std::error_code error;
  fs::directory_iterator top(directory, error);
  if (error) {
    Log::audio().warning("WAV repair pass: directory could not be enumerated",
                         {{"directory", directory.string()}});
    return;
  }
  std::vector<fs::directory_iterator> stack;
  stack.push_back(std::move(top));
  while (!stack.empty()) {
    auto& iterator = stack.back();
    if (iterator == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = *iterator;
    iterator.increment(error);
    if (error) iterator = fs::directory_iterator();
    if (isHidden(entry.path())) continue;
    const bool isFolder = !entry.is_symlink(error) && entry.is_directory(error) && !error;
    if (isFolder) {
      fs::directory_iterator child(entry.path(), error);
      if (!error) stack.push_back(std::move(child));
      continue;
    }
    visitFile(entry, summary);
  }
}

// Cuts the file to `length` bytes, or to its own size when it is shorter.
std::optional<std::string> cutTo(FileHandle& handle, std::uint64_t length) {
  struct stat status {};
  if (::fstat(handle.descriptor(), &status) != 0) return "fstat failed (errno " + std::to_string(errno) + ")";
  const std::uint64_t size = std::min<std::uint64_t>(length, static_cast<std::uint64_t>(status.st_size));
  if (const int error = handle.truncate(static_cast<off_t>(size)); error != 0) {
    return "ftruncate failed (errno " + std::to_string(error) + ")";
  }
  return std::nullopt;
}

fs::path folderKey(const fs::path& directory) {
  std::error_code error;
  auto key = fs::weakly_canonical(directory, error);
  return error ? directory.lexically_normal() : key;
}

}  // namespace

std::optional<Inspection> inspect(const fs::path& path) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::nullopt;
  const FileHandle handle(descriptor);
  return inspectOpen(handle);
}

std::optional<std::string> writeSizes(const fs::path& path, std::uint32_t riffSize,
                                      std::uint32_t dataSize) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return "open for writing failed (errno " + std::to_string(errno) + ")";
  FileHandle handle(descriptor);
  // Both sizes go out in one write of the header bytes between them (see
  // wav_header.hpp), so a repair cut short leaves both old or both new.
  wav::Header header{};
  if (!handle.readAllAt(header.data(), header.size(), 0)) {
    return "header read failed (errno " + std::to_string(errno) + ")";
  }
  wav::putU32(header.data() + wav::kRiffSizeOffset, riffSize);
  wav::putU32(header.data() + wav::kDataSizeOffset, dataSize);
  try {
    handle.writeAllAt(header.data() + wav::kSizesPatchOffset, wav::kSizesPatchBytes,
                      wav::kSizesPatchOffset);
  } catch (const std::system_error& error) {
    return "pwrite at offset " + std::to_string(wav::kSizesPatchOffset) + " failed (errno " +
           std::to_string(error.code().value()) + ")";
  }
  // Cutting the file also gives back the space that a writer killed mid-take
  // reserved ahead past its end.
  if (auto error = cutTo(handle, wav::kHeaderBytes + dataSize)) return error;
  if (::fsync(descriptor) != 0) return "fsync failed (errno " + std::to_string(errno) + ")";
  return std::nullopt;
}

Summary sweep(const std::vector<fs::path>& directories) {
  Summary summary;
  std::set<fs::path> swept;
  for (const auto& directory : directories) {
    if (!swept.insert(folderKey(directory)).second) continue;
    std::error_code error;
    if (fs::is_directory(directory, error)) {
      sweepDirectory(directory, summary);
      continue;
    }
    Log::audio().info("WAV repair pass: recording directory absent",
                      {{"directory", directory.string()}});
  }
  return summary;
}

}  // namespace zx4::WAVRepair
