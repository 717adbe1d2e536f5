#pragma once
// Creates a new recording file without ever opening, truncating or
// overwriting one that exists: the name asked for, then name_01 ... name_NN,
// then eight random names, each tried with an exclusive create. Concurrent
// creators of one name, in this process or another, are settled by the
// operating system: each name goes to exactly one of them. Blocking.

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

#include "recording/file_handle.hpp"

namespace zx4::ExclusiveFile {

struct Opened {
  FileHandle handle;               // open for writing on the new, empty file
  std::filesystem::path path;       // the file actually created
  std::filesystem::path requested;  // the path asked for
};

struct Taken {};
struct Refused {
  std::string reason;
};
using Attempt = std::variant<FileHandle, Refused, Taken>;

inline constexpr std::size_t kRandomCandidates = 8;

// Throws WriterError::fileCreationFailed. The file is created, and later
// written, through `calls`.
Opened create(const std::filesystem::path& requested, int ladder, FileCalls& calls = FileCalls::system());

// How many candidates a ladder gives, and the one at `index` (random ones
// draw a fresh value on each call).
std::size_t candidateCount(int ladder);
std::filesystem::path candidate(const std::filesystem::path& requested, int ladder,
                                std::size_t index);

Attempt attemptExclusive(const std::filesystem::path& path, FileCalls& calls = FileCalls::system());

}  // namespace zx4::ExclusiveFile
