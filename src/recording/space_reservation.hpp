#pragma once
// Reserves a recording file's disk space ahead of its writes, in large
// steps, without changing the file's size (FALLOC_FL_KEEP_SIZE). Hundreds
// of files growing at once then each lie in long runs on the disk, and a
// write into reserved space needs no block allocation on its way out. The
// reserved tail past the last byte written is given back at close by
// truncating the file to its own size, so the file on disk holds exactly
// its bytes. A file system that cannot reserve (or a disk too full to)
// ends the reservation of that file, and its writes go on as they would
// without one.
//
// A nearly full disk is shared whenever the files began: a step is at most
// the free space divided among the files open for recording, and never
// among fewer than kSharingFiles (twice the tracks that record at once).
// Every WAV file of a recording grows at the same rate, so a file writes
// its step through before the others can fill what is left, and when the
// disk is really full no file still holds space the others lack: their
// writes fail together. Divided among the files open at the moment alone,
// the shares of the first files to open were sized for a few files, and
// those files went on recording for up to a minute after the rest had
// failed. A disk with 4 GB free still gets the full step.
//
// A process killed while recording leaves the tail reserved past the end
// of the file: the file's size, and so what the repair pass reads and
// writes, stay those of the bytes written, and the repair of such a file
// gives the tail back.

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace zx4 {

class SpaceReservation {
 public:
  // Reserves `length` bytes at `offset` without changing the file's size;
  // 0 or the errno of the refusal.
  using Reserve = int (*)(int descriptor, off_t offset, off_t length);

  // The most reserved ahead at once, and the least worth reserving.
  static constexpr std::uint64_t kStepBytes = 8u << 20;
  static constexpr std::uint64_t kFloorBytes = 64u << 10;
  // The fewest files a step's share of the free space is judged against.
  static constexpr std::uint64_t kSharingFiles = 512;

  static int reserveWithFallocate(int descriptor, off_t offset, off_t length);

  explicit SpaceReservation(Reserve reserve = reserveWithFallocate) : reserve_(reserve) {}
  ~SpaceReservation() { stopCounting(); }
  SpaceReservation(const SpaceReservation&) = delete;
  SpaceReservation& operator=(const SpaceReservation&) = delete;

  // A new file is open: it forgets the last one and counts among the files
  // that share the free space until release().
  void begin() noexcept;

  // Makes sure the file has room up to `end` (bytes from its start, never
  // past `limit`), reserving the next step of its share when it has not.
  // Best effort: a refusal is kept and nothing is tried again for this
  // file; a share below the floor reserves nothing this time.
  void cover(int descriptor, std::uint64_t end, std::uint64_t limit) noexcept;

  // Gives back the space reserved past the file's end, and the file no
  // longer counts. Best effort: the file's bytes are right whatever it
  // returns.
  void release(int descriptor) noexcept;

  // Frees whatever is reserved past the end of the file by truncating it to
  // its own size, which keeps every byte. Best effort.
  static void giveBackTail(int descriptor) noexcept;

  bool refused() const { return refused_; }

 private:
  // The next step this file may reserve on the file system of `descriptor`.
  static std::uint64_t share(int descriptor) noexcept;
  void stopCounting() noexcept;

  // The files open for recording, among which the free space is shared.
  static inline std::atomic<std::uint64_t> openFiles_{0};

  Reserve reserve_;
  bool counted_ = false;
  std::uint64_t reservedEnd_ = 0;
  bool refused_ = false;
  bool attempted_ = false;  // a refusal cut short may have reserved a part
};

}  // namespace zx4
