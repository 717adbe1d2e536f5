// A recording copy's rotation, on the writer thread: before the block that
// would take its file past the split size or the WAV limit, the file is
// closed with its header patched and the take goes on in the next file.

#include <filesystem>
#include <mutex>
#include <string>

#include "common/logging/log.hpp"
#include "recording/recording_log_texts.hpp"
#include "recording/track_recorder.hpp"
#include "recording/wav_header.hpp"

namespace zx4 {

std::shared_ptr<AudioWriter> TrackRecorder::rotateWriterIfNeeded(RecordingCopy& copy,
                                                                 const std::shared_ptr<AudioWriter>& writer,
                                                                 std::size_t blockSize) {
  const std::uint64_t frameBytes =
      static_cast<std::uint64_t>(config_.channelCount) * bytesPerSample(config_.bitDepth);
  const std::uint64_t projected =
      wav::kHeaderBytes + writer->samplesWritten() * frameBytes + blockSize * frameBytes;
  if (copy.splitBytes() >= projected) return writer;
  return forceRotateWriter(copy);
}

std::shared_ptr<AudioWriter> TrackRecorder::forceRotateWriter(RecordingCopy& copy, FailureReport report) {
  copy.setRotationGaveWay(false);
  const auto path = generateRotationPath(copy);
  if (!path) return nullptr;
  const AudioFileFormat format = copy.format().value_or(config_.primaryFormat);

  if (const auto old = copy.retire()) {
    const auto oldPath = old->filePath();
    try {
      old->close();
    } catch (const std::exception& error) {
      Log::audio().error("Failed to close writer for rotation",
                         {{"trackId", trackId_}, copy.roleField(), {"error", error.what()}});
    }
    removeIfEmpty(*old, oldPath, trackId_);
  }

  auto next = createWriter(format);
  try {
    openOrRemove(*next, *path);
  } catch (const std::exception& error) {
    if (report == FailureReport::log) {
      Log::audio().error("Failed to open rotation file",
                         {{"trackId", trackId_}, {"path", path->filename().string()}, {"error", error.what()}});
    }
    failRotation(copy, "Rotation failed: " + std::string(error.what()));
    return nullptr;
  }
  return installRotated(copy, std::move(next), *path);
}

// A live toggle may have switched the secondary copy while its new file was
// opening: off, or off and on again with a live file of its own. The last
// toggle wins: the rotated file is dropped, and so is the block in hand,
// which a live copy never holds (it begins after its publication). The slot
// never holds a writer its consumer does not feed.
std::shared_ptr<AudioWriter> TrackRecorder::installRotated(RecordingCopy& copy, std::shared_ptr<AudioWriter> next,
                                                           const std::filesystem::path& path) {
  bool superseded = false;
  {
    std::lock_guard guard(lock_);
    superseded = switchedLiveMeanwhile(copy);
    if (!superseded) copy.replace(next, WriterStatus::recording());
  }
  copy.setRotationGaveWay(superseded);
  if (superseded) {
    Log::audio().debug("Rotated secondary file dropped (switched live meanwhile)", {{"trackId", trackId_}});
    discard(*next);
    return nullptr;
  }
  copy.setLastSyncSamples(0);
  noteCollision(path, *next);
  Log::audio().info("File rotated",
                    {{"trackId", trackId_}, copy.roleField(), {"newFile", fileName(next->filePath())}});
  return next;
}

// Decided under the recorder lock, as the live toggles are: a copy switched
// off meanwhile, or given a live writer, keeps the status its toggle gave it.
void TrackRecorder::failRotation(RecordingCopy& copy, const std::string& status) {
  std::lock_guard guard(lock_);
  if (switchedLiveMeanwhile(copy)) return;
  copy.setStatus(WriterStatus::error(status));
}

// Called with lock_ held, while the copy's rotation had no writer in its
// slot: only the secondary copy is switched live, off or on with a file of
// its own.
bool TrackRecorder::switchedLiveMeanwhile(const RecordingCopy& copy) const {
  return copy.role() == CopyRole::secondary && (!secondaryWanted_ || copy.writer());
}

}  // namespace zx4
