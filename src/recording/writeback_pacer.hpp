#pragma once
// Which bytes of a growing recording file to hand to the disk after each
// write. Hundreds of files written at once reach the same offsets at the
// same moments, so handing each one on in large steps (every megabyte, say)
// sends the disk one burst of hundreds of megabytes at a time: it idles in
// between, and every writer thread waits in the block layer's throttling
// during the burst while its ring fills. Handing on the whole pages written
// since the last write keeps the disk streaming in small, steady pieces,
// leaves each sync little to write, and never hands on the last partial
// page, which the next write still fills (and the header page only as a
// page like any other: it is made durable by the syncs).

#include <cstdint>
#include <optional>

namespace zx4 {

class WritebackPacer {
 public:
  static constexpr std::uint64_t kPageBytes = 4096;
  // Fewer pages than this wait for the next write, so the disk gets no
  // requests too small to stream.
  static constexpr std::uint64_t kLeastBytes = 64 * 1024;

  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const Range&) const = default;
  };

  // `end` is how far the file's bytes now reach, from its start. Returns
  // the whole pages not handed on yet, when there are enough of them.
  std::optional<Range> next(std::uint64_t end);

  // Forgets the file, for the next one.
  void reset() { handedEnd_ = 0; }

 private:
  std::uint64_t handedEnd_ = 0;
};

}  // namespace zx4
