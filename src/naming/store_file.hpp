#pragma once
// Blocking file work of the locations store, run on the blocking pool: whole
// reads, atomic replacement (temporary file in the same folder, fsync,
// rename) and moving an undecodable file aside. Failures are thrown as
// std::runtime_error whose text names the file and the cause.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/time/time_provider.hpp"

namespace zx4::storefile {

// Creates the folder with its missing parents.
void createFolder(const std::filesystem::path& folder);

// The whole file, or none when it does not exist.
std::optional<std::string> readIfExists(const std::filesystem::path& file);

// Replaces `file` whole with `contents`; readers see the old or the new file.
void replaceAtomically(const std::filesystem::path& file, std::string_view contents);

// Renames `file` to "<name>.corrupt-YYYYMMDDTHHMMSSZ" (UTC at `now`, with a
// numeric suffix when that name is taken) and returns the new path.
std::filesystem::path moveAside(const std::filesystem::path& file, SystemTime now);

}  // namespace zx4::storefile
