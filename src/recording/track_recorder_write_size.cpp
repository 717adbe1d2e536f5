// How much of a copy's waiting audio the writer thread hands its writer in
// one write. One block per write keeps a busy disk seeking between hundreds
// of files in small steps; gathering the blocks that are already waiting
// into one write lets each file grow in long runs. Blocks are gathered only
// where writing them one by one would produce the very same file: the copy
// is healthy, no rotation and no refusal at the writer's size limit falls
// among them, and they end at or before the next sync point, so the bytes,
// the file boundaries and the moments of the header patches stay those of
// block-by-block writing.

#include <algorithm>

#include "recording/track_recorder.hpp"
#include "recording/wav_header.hpp"

namespace zx4 {

std::size_t TrackRecorder::blocksForOneWrite(const AudioWriter* writer, const RecordingCopy& copy,
                                             std::uint64_t available) const {
  const std::uint64_t block = config_.readBlockSize;
  std::uint64_t blocks = std::min<std::uint64_t>(available / block, std::max<std::size_t>(config_.blocksPerWrite, 1));
  if (blocks <= 1 || writer == nullptr || copy.failure().active) return 1;

  const std::uint64_t written = writer->samplesWritten();
  const std::uint64_t frameBytes =
      static_cast<std::uint64_t>(config_.channelCount) * bytesPerSample(config_.bitDepth);
  const std::uint64_t split = copy.splitBytes();
  const std::uint64_t used = wav::kHeaderBytes + written * frameBytes;
  blocks = std::min(blocks, split > used ? (split - used) / (block * frameBytes) : 0);
  blocks = std::min(blocks, writer->samplesBeforeLimit() / block);

  const std::uint64_t interval = fsyncIntervalSamples();
  if (interval > 0) {
    const std::uint64_t syncAt = copy.lastSyncSamples() + interval;
    const std::uint64_t untilSync = syncAt > written ? (syncAt - written + block - 1) / block : 1;
    blocks = std::min(blocks, untilSync);
  }
  return static_cast<std::size_t>(std::max<std::uint64_t>(blocks, 1));
}

}  // namespace zx4
