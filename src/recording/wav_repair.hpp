#pragma once
// The repair pass at start. A recording file carries the sizes of its last
// sync, so after a crash or a killed process its header describes less data
// than the file holds. The pass walks the recording folders once and leaves
// consistent files alone. A canonical 44-byte-header file whose sizes
// disagree with its length gets the two 4-byte size fields of its whole
// frames, and loses the bytes of a partial last frame, so it holds whole
// frames under sizes that add up, as a clean close leaves it; one that
// holds no whole frame (an empty file too) is removed, as a clean stop
// removes a take without samples. It never changes sample data, never
// renames, and throws nothing. It leaves alone the files that hold a chunk
// after their data, and those that announce more data than they hold: a
// writer's header never runs ahead of its data, so something else cut
// them short, and no unclean exit of ours is to be mended there. Blocking:
// run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zx4::WAVRepair {

struct Summary {
  std::int64_t scanned = 0;
  std::int64_t intact = 0;
  std::int64_t repaired = 0;
  std::int64_t removed = 0;
  std::int64_t skipped = 0;
  std::int64_t failed = 0;
  double recoveredSeconds = 0.0;

  friend bool operator==(const Summary&, const Summary&) = default;
};

// The header facts of a candidate file.
struct Inspection {
  std::uint32_t byteRate = 0;
  std::uint16_t blockAlignment = 0;
  std::uint32_t announcedDataSize = 0;
  std::uint32_t riffSize = 0;
  std::uint64_t fileSize = 0;
  // Another chunk follows the announced data: the file is complete as it
  // stands and is not ours to rewrite.
  bool chunkAfterData = false;
};

Summary sweep(const std::vector<std::filesystem::path>& directories);

// None for a file that is unreadable or not a canonical PCM WAV file.
std::optional<Inspection> inspect(const std::filesystem::path& path);

// Writes both size fields, cuts the file to the header and `dataSize`
// bytes (never longer than it is; space reserved past its end is given
// back too) and syncs; returns the error text on failure.
std::optional<std::string> writeSizes(const std::filesystem::path& path, std::uint32_t riffSize,
                                      std::uint32_t dataSize);

}  // namespace zx4::WAVRepair
