#pragma once
// What the recording benchmark needs to know about the disk it writes to:
// the free space, and the disk's own sequential write speed as dd measures it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zx4::bench {

std::uint64_t freeBytes(const std::filesystem::path& folder);

// Writes `megabytes` MiB of zeros with dd (`conv=fsync`, so the time
// includes the flush to the disk) into a probe file in `folder`, removes it,
// and returns MB/s (10^6 bytes per second); none when dd fails.
std::optional<double> ddWriteSpeed(const std::filesystem::path& folder, std::uint64_t megabytes);

}  // namespace zx4::bench
