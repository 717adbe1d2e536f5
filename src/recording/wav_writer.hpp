#pragma once
// Writes one mono (or interleaved) PCM WAV file with the canonical 44-byte
// header. Both header sizes start at 0 and are patched at every sync and at
// close, so after an unclean exit they describe the last sync and the repair
// pass mends them. One writer is one file: closed and error are final.
//
// The header always covers every whole frame that reached the file, also
// after a write that a full disk cut short, whose partial last frame is cut
// off: the file holds whole frames only, and a clean close never leaves the
// repair pass anything to mend. A file whose folder was removed while
// it was open is reported as a write error: writing on would only fill a
// file nobody can open. Its name is looked at (one fstat) before any write
// that carries the file past a second of audio since the last look, so the
// removal is noticed within a second of audio whatever the sync interval;
// a sync and the close look too. What was written since the last look that
// found the file named can be read back (removedTail), for the recorder to
// carry into its next file.
//
// A writer is used by its recorder's writer thread while other threads
// (stop, live toggle, shutdown) may close it, so every operation holds the
// writer's own lock for its whole duration, disk I/O included, except the
// two that wait on the disk while the writer thread writes on: a sync
// point's flush and the writeback hand-over. Those work on a second
// descriptor of the file (its disk side), taken under the lock and used
// outside it, so a close never pulls a descriptor from under them and they
// never hold up a write. The counters are atomics so statistics can read
// them without waiting for a write.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "recording/audio_writer.hpp"
#include "recording/file_handle.hpp"
#include "recording/space_reservation.hpp"
#include "recording/wav_header.hpp"
#include "recording/writeback_pacer.hpp"

namespace zx4 {

class WAVWriter final : public AudioWriter {
 public:
  static constexpr int kCreationLadder = 100;
  // The most samples converted at once: eight 8192-sample blocks, the
  // largest write a recorder gathers by default.
  static constexpr std::size_t kConversionSamples = 65536;

  // `reserve` reserves the file's space ahead of its writes (see
  // space_reservation.hpp); tests hand in one that refuses. The file is
  // created and written through `calls`, which tests wrap to fail any one.
  explicit WAVWriter(SpaceReservation::Reserve reserve = SpaceReservation::reserveWithFallocate,
                     FileCalls& calls = FileCalls::system());

  AudioFileFormat format() const override { return AudioFileFormat::wav; }
  FileWriterLifecycle state() const override;
  std::uint64_t bytesWritten() const override {
    return bytesWritten_.load(std::memory_order_relaxed);
  }
  std::uint64_t samplesWritten() const override {
    return samplesWritten_.load(std::memory_order_relaxed);
  }
  std::optional<std::filesystem::path> filePath() const override;

  void open(const std::filesystem::path& path, double sampleRate, int channelCount,
            BitDepth bitDepth) override;
  void write(std::span<const float> samples) override;
  std::uint64_t samplesBeforeLimit() const override;
  void markSyncPoint() override;
  void flushToStorage() override;
  void handOverWriteback() override;
  void close() override;
  std::optional<std::vector<std::uint8_t>> removedTail() const override;
  void writeEncoded(std::span<const std::uint8_t> bytes) override;

 private:
  // The file's second descriptor and how much of it was handed on to the
  // disk; shared with whoever flushes or hands over at the moment.
  struct DiskSide {
    FileHandle handle;
    WritebackPacer writeback;
  };

  void writeHeader();
  void requireRecording() const;
  void checkStillNamed(std::size_t incoming);
  [[noreturn]] void failRemoved();
  void admit(std::uint64_t bytes);
  int writeBytes(const std::uint8_t* bytes, std::size_t size);
  [[noreturn]] void fail(int failure);
  void updateHeaderSizes();
  void keepWholeFrames() noexcept;
  void creditWholeFrames(std::size_t bytes, std::uint64_t frameBytes, std::uint64_t sampleBytes);
  std::shared_ptr<DiskSide> recordingDiskSide() const;
  void settleFlush(const FileHandle& handle, int failure);

  FileCalls& calls_;
  mutable std::mutex lock_;
  FileWriterLifecycle state_;
  std::atomic<std::uint64_t> bytesWritten_{0};
  std::atomic<std::uint64_t> samplesWritten_{0};
  std::optional<std::filesystem::path> filePath_;
  FileHandle fileHandle_;
  double sampleRate_ = 48000.0;
  int channelCount_ = 1;
  BitDepth bitDepth_ = BitDepth::int24;
  wav::Header header_{};  // as written at open; its sizes are patched in place
  std::uint64_t nextNameCheck_ = 0;  // samples written by which the file's name is looked at again
  std::uint64_t namedBytes_ = 0;     // data bytes written when the file was last seen named
  bool removed_ = false;             // the file was found removed from its folder
  std::vector<std::uint8_t> conversionBuffer_;
  std::shared_ptr<DiskSide> diskSide_;  // from open to close; none when the descriptor could not be doubled
  SpaceReservation reservation_;
};

}  // namespace zx4
