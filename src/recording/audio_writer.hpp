#pragma once
// The file-writer protocol of the recording side. WAVWriter is its only
// implementation; recorders hold writers through it so that one file is one
// writer object, shared between the writer thread and whoever closes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "recording/file_writer_lifecycle.hpp"
#include "settings/audio_file_format.hpp"

namespace zx4 {

class AudioWriter {
 public:
  virtual ~AudioWriter() = default;

  virtual AudioFileFormat format() const = 0;
  virtual FileWriterLifecycle state() const = 0;
  // Sample-data bytes (header not counted) and samples written so far.
  virtual std::uint64_t bytesWritten() const = 0;
  virtual std::uint64_t samplesWritten() const = 0;
  // The file actually created; none before a successful creation.
  virtual std::optional<std::filesystem::path> filePath() const = 0;

  virtual void open(const std::filesystem::path& path, double sampleRate, int channelCount,
                    BitDepth bitDepth) = 0;
  virtual void write(std::span<const float> samples) = 0;
  // How many samples one write may still carry without being refused at the
  // writer's size limit; 0 when the writer cannot tell, and its recorder then
  // hands it one block per write.
  virtual std::uint64_t samplesBeforeLimit() const { return 0; }

  // A sync point in two steps, so that its wait for the disk can leave the
  // writing thread: markSyncPoint() brings the header's sizes up to the
  // samples written so far (in the page cache, without waiting for the
  // disk); flushToStorage() then forces the file, header included, to
  // storage, and may run on another thread while write() goes on. Both do
  // nothing unless the writer is recording; each throws as syncFile() does.
  virtual void markSyncPoint() = 0;
  virtual void flushToStorage() = 0;
  // Both steps on the caller's thread: header sizes up to date, then the
  // file flushed.
  void syncFile() {
    markSyncPoint();
    flushToStorage();
  }
  // Asks the disk to start writing what was written since the last call,
  // without waiting for it and without promising durability; may run on
  // another thread while write() goes on, one caller at a time. Never throws.
  virtual void handOverWriteback() {}

  virtual void close() = 0;

  // Once the writer has found its file removed from its folder: the
  // samples it wrote since it last saw the file named, which went only into
  // the removed file, as the bytes it wrote (read back from the file it
  // still holds open); none otherwise, and none once it is closed. Its
  // recorder carries them into the copy's next file.
  virtual std::optional<std::vector<std::uint8_t>> removedTail() const { return std::nullopt; }
  // Appends whole frames already encoded as this writer writes them (the
  // removed tail of a writer of the same format); throws as write() does.
  virtual void writeEncoded(std::span<const std::uint8_t> bytes);
};

// Deletes the file at `path` when `writer` received no sample, so a copy
// that never got a block leaves nothing on disk. Call it after close() with
// the path noted before; failures are logged, never thrown.
void removeIfEmpty(const AudioWriter& writer, const std::optional<std::filesystem::path>& path,
                   std::uint16_t trackId);

}  // namespace zx4
