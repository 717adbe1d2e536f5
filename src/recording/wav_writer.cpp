#include "recording/wav_writer.hpp"

#include <algorithm>
#include <system_error>

#include "recording/exclusive_file.hpp"
#include "recording/pcm_converter.hpp"
#include "recording/wav_header.hpp"
#include "recording/writer_error.hpp"

namespace zx4 {
namespace {

// The human-readable description of a platform error, for log values and
// status texts.
std::string describe(const std::system_error& error) { return describeErrno(error.code().value()); }

// 0 or the errno of the failed fsync.
int syncError(FileHandle& handle) {
  try {
    handle.sync();
    return 0;
  } catch (const std::system_error& error) {
    return error.code().value();
  }
}

constexpr const char* kRemovedState = "File removed from its folder";
constexpr const char* kRemovedDetail = "the file was removed from its folder";

// How much written audio may pass between two looks at the file's name.
constexpr double kNameCheckSeconds = 1.0;

}  // namespace

WAVWriter::WAVWriter(SpaceReservation::Reserve reserve, FileCalls& calls)
    : calls_(calls),
      conversionBuffer_(kConversionSamples * bytesPerSample(BitDepth::int24)), reservation_(reserve) {}

FileWriterLifecycle WAVWriter::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

std::optional<std::filesystem::path> WAVWriter::filePath() const {
  std::lock_guard guard(lock_);
  return filePath_;
}

void WAVWriter::open(const std::filesystem::path& path, double sampleRate, int channelCount,
                     BitDepth bitDepth) {
  std::lock_guard guard(lock_);
  if (state_.kind != FileWriterLifecycle::Case::idle) {
    throw WriterError::invalidState("Writer already open or in error state");
  }
  sampleRate_ = sampleRate;
  channelCount_ = channelCount;
  bitDepth_ = bitDepth;
  bytesWritten_.store(0, std::memory_order_relaxed);
  samplesWritten_.store(0, std::memory_order_relaxed);
  try {
    auto opened = ExclusiveFile::create(path, kCreationLadder, calls_);
    filePath_ = std::move(opened.path);
    fileHandle_ = std::move(opened.handle);
  } catch (const WriterError& error) {
    state_ = FileWriterLifecycle::error(std::string("Cannot create file: ") + error.what());
    throw;
  }
  // On failure the writer stays idle and the file stays on disk.
  try {
    writeHeader();
  } catch (const std::system_error& error) {
    throw WriterError::writeError(describe(error));
  }
  reservation_.begin();
  nextNameCheck_ = 0;
  namedBytes_ = 0;
  removed_ = false;
  // Without a second descriptor the flushes hold the lock, as every other
  // operation does, and nothing is handed over early.
  if (auto second = fileHandle_.duplicate(); second.isOpen()) {
    diskSide_ = std::make_shared<DiskSide>(DiskSide{std::move(second), WritebackPacer{}});
  }
  state_ = FileWriterLifecycle::recording();
}

void WAVWriter::writeHeader() {
  if (!fileHandle_.isOpen()) return;
  header_ = wav::makeHeader(static_cast<std::uint32_t>(sampleRate_),
                            static_cast<std::uint16_t>(channelCount_), bitDepth_);
  fileHandle_.writeAll(header_.data(), header_.size());
}

// The conversion buffer is allocated (and its pages touched) with the
// writer, so a writer thread never allocates or takes a page fault for it;
// a larger write goes out in pieces of its size.
void WAVWriter::write(std::span<const float> samples) {
  std::lock_guard guard(lock_);
  requireRecording();
  if (samples.empty()) return;
  checkStillNamed(samples.size());
  const std::uint64_t sampleBytes = bytesPerSample(bitDepth_);
  admit(samples.size() * sampleBytes);
  const std::size_t frameSamples = static_cast<std::size_t>(std::max(channelCount_, 1));
  // Whole frames per piece; a WAV file has at most 65535 channels.
  const std::size_t piece = kConversionSamples - kConversionSamples % frameSamples;
  for (std::size_t done = 0; done < samples.size(); done += piece) {
    const auto part = samples.subspan(done, std::min(piece, samples.size() - done));
    PCMConverter::convert(part, bitDepth_, conversionBuffer_.data());
    if (const int failure = writeBytes(conversionBuffer_.data(), part.size() * sampleBytes); failure != 0) {
      fail(failure);
    }
  }
}

void WAVWriter::writeEncoded(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock_);
  requireRecording();
  if (bytes.empty()) return;
  admit(bytes.size());
  if (const int failure = writeBytes(bytes.data(), bytes.size()); failure != 0) fail(failure);
}

// Called with the lock held.
void WAVWriter::requireRecording() const {
  if (state_.kind != FileWriterLifecycle::Case::recording) {
    throw WriterError::invalidState("Writer not in recording state");
  }
  if (!fileHandle_.isOpen()) throw WriterError::invalidState("File handle is nil");
}

// Called with the lock held: a write of `bytes` is refused whole when it
// would bring the data to the limit, and its space reserved.
void WAVWriter::admit(std::uint64_t bytes) {
  const std::uint64_t written = bytesWritten_.load(std::memory_order_relaxed);
  if (written + bytes >= wav::kDataLimitBytes) {
    state_ = FileWriterLifecycle::error("File size exceeds 4GB WAV limit");
    throw WriterError::fileSizeLimitExceeded();
  }
  reservation_.cover(fileHandle_.descriptor(), wav::kHeaderBytes + written + bytes,
                     wav::kHeaderBytes + wav::kDataLimitBytes);
}

[[noreturn]] void WAVWriter::fail(int failure) {
  const std::system_error error(failure, std::system_category(), "write");
  state_ = FileWriterLifecycle::error("Write failed: " + std::string(error.what()));
  throw WriterError::writeError(describe(error));
}

// Called with the lock held, before a write of `incoming` samples. A write
// that would carry the file past the next look has the file's name looked
// at first, so at most a second of audio goes into a file after its
// removal; the block in hand is refused, for its recorder to carry into
// the next file after what the removed file received since the last look
// that found it named (removedTail).
void WAVWriter::checkStillNamed(std::size_t incoming) {
  const std::uint64_t written = samplesWritten_.load(std::memory_order_relaxed);
  if (written + incoming <= nextNameCheck_) return;
  const double perSecond = sampleRate_ * static_cast<double>(std::max(channelCount_, 1));
  nextNameCheck_ = written + static_cast<std::uint64_t>(std::max(perSecond * kNameCheckSeconds, 1.0));
  if (!fileHandle_.isUnlinked()) {
    namedBytes_ = bytesWritten_.load(std::memory_order_relaxed);
    return;
  }
  failRemoved();
}

// Called with the lock held, once the file is found removed.
[[noreturn]] void WAVWriter::failRemoved() {
  removed_ = true;
  state_ = FileWriterLifecycle::error(kRemovedState);
  throw WriterError::writeError(kRemovedDetail);
}

// Everything written before a look that found the file named was in it;
// what came after may have gone only into the removed file.
std::optional<std::vector<std::uint8_t>> WAVWriter::removedTail() const {
  std::lock_guard guard(lock_);
  if (!removed_ || !fileHandle_.isOpen()) return std::nullopt;
  const std::uint64_t written = bytesWritten_.load(std::memory_order_relaxed);
  std::vector<std::uint8_t> tail(written - std::min(namedBytes_, written));
  if (!fileHandle_.readAllAt(tail.data(), tail.size(), static_cast<off_t>(wav::kHeaderBytes + namedBytes_))) {
    return std::vector<std::uint8_t>{};
  }
  return tail;
}

// Called with the lock held. 0 or the errno of the write that stopped
// short; the whole frames it wrote count either way.
int WAVWriter::writeBytes(const std::uint8_t* bytes, std::size_t size) {
  const auto outcome = fileHandle_.writeAllReportingProgress(bytes, size);
  const std::uint64_t sampleBytes = bytesPerSample(bitDepth_);
  const std::uint64_t frameBytes = sampleBytes * static_cast<std::uint64_t>(std::max(channelCount_, 1));
  creditWholeFrames(outcome.written, frameBytes, sampleBytes);
  if (outcome.written % frameBytes != 0) keepWholeFrames();
  return outcome.error;
}

// A write that a full disk cut short in the middle of a frame left the
// first bytes of that frame after the whole ones: they are cut off, and the
// header is brought to the frames at once, so the file holds whole frames
// under sizes that add up even if the process ends before the close. Both
// steps need no new space. Best effort: the close patches the sizes again.
void WAVWriter::keepWholeFrames() noexcept {
  fileHandle_.truncate(static_cast<off_t>(wav::kHeaderBytes + bytesWritten_.load(std::memory_order_relaxed)));
  try {
    updateHeaderSizes();
  } catch (const std::system_error&) {
  }
}

// Hundreds of files filling the page cache at once would otherwise reach the
// disk only when the kernel's dirty limit or the next sync forces them out,
// all together; handing the whole pages written on as the file grows keeps
// the disk streaming during the take and leaves the syncs (and the close)
// little to wait for (see writeback_pacer.hpp). The hand-over waits in the
// block layer's throttling whenever the disk is busy, so it runs outside
// the lock, on the disk side's own descriptor.
void WAVWriter::handOverWriteback() {
  const auto disk = recordingDiskSide();
  if (!disk) return;
  const auto range = disk->writeback.next(wav::kHeaderBytes + bytesWritten_.load(std::memory_order_relaxed));
  if (!range) return;
  disk->handle.startWriteback(static_cast<off_t>(range->offset), static_cast<off_t>(range->length));
}

std::shared_ptr<WAVWriter::DiskSide> WAVWriter::recordingDiskSide() const {
  std::lock_guard guard(lock_);
  if (state_.kind != FileWriterLifecycle::Case::recording) return nullptr;
  return diskSide_;
}

// write() refuses a block that would bring the data to the limit.
std::uint64_t WAVWriter::samplesBeforeLimit() const {
  std::lock_guard guard(lock_);
  if (state_.kind != FileWriterLifecycle::Case::recording) return 0;
  const std::uint64_t bytes = bytesWritten_.load(std::memory_order_relaxed);
  if (bytes + 1 >= wav::kDataLimitBytes) return 0;
  return (wav::kDataLimitBytes - 1 - bytes) / bytesPerSample(bitDepth_);
}

// The frames of a block that a full disk cut short are on disk and count as
// written; the bytes of a last partial frame are cut off (keepWholeFrames).
void WAVWriter::creditWholeFrames(std::size_t bytes, std::uint64_t frameBytes,
                                  std::uint64_t sampleBytes) {
  const std::uint64_t kept = bytes - bytes % frameBytes;
  bytesWritten_.fetch_add(kept, std::memory_order_relaxed);
  samplesWritten_.fetch_add(kept / sampleBytes, std::memory_order_relaxed);
}

// Rewriting the two sizes needs no new space on the disk, so it works on a
// full disk too.
void WAVWriter::updateHeaderSizes() {
  const std::uint64_t bytes = bytesWritten_.load(std::memory_order_relaxed);
  wav::setSizes(header_, static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFull)));
  fileHandle_.writeAllAt(header_.data() + wav::kSizesPatchOffset, wav::kSizesPatchBytes,
                         wav::kSizesPatchOffset);
}

void WAVWriter::markSyncPoint() {
  std::lock_guard guard(lock_);
  if (state_.kind != FileWriterLifecycle::Case::recording || !fileHandle_.isOpen()) return;
  try {
    updateHeaderSizes();
  } catch (const std::system_error& error) {
    throw WriterError::headerUpdateFailed(describe(error));
  }
}

// The flush waits for the file's pages and the disk's cache, which can take
// a second while hundreds of files sync together; on the disk side's
// descriptor it holds no lock meanwhile, so writes go on beside it.
void WAVWriter::flushToStorage() {
  std::shared_ptr<DiskSide> disk;
  {
    std::lock_guard guard(lock_);
    if (state_.kind != FileWriterLifecycle::Case::recording || !fileHandle_.isOpen()) return;
    disk = diskSide_;
    if (!disk) {
      settleFlush(fileHandle_, syncError(fileHandle_));
      return;
    }
  }
  const int failure = syncError(disk->handle);
  std::lock_guard guard(lock_);
  settleFlush(disk->handle, failure);
}

// Called with the lock held. A failed flush is reported whatever happened
// to the writer meanwhile: its error was reported to this flush alone. A
// writer closed or failed meanwhile has had its file's removal noticed (or
// its failure reported) already.
void WAVWriter::settleFlush(const FileHandle& handle, int failure) {
  if (failure != 0) throw WriterError::writeError("fsync failed: " + describeErrno(failure));
  if (state_.kind != FileWriterLifecycle::Case::recording) return;
  if (handle.isUnlinked()) failRemoved();
  namedBytes_ = bytesWritten_.load(std::memory_order_relaxed);
}

// A writer that failed (a refused or failed write) still holds a file whose
// samples up to the failure are good: its header is patched and synced and
// its descriptor closed here too, so the file is playable to its last block
// and the state keeps the reason of the failure.
void WAVWriter::close() {
  std::lock_guard guard(lock_);
  const bool failed = state_.kind == FileWriterLifecycle::Case::error;
  if (state_.kind != FileWriterLifecycle::Case::recording && !failed) return;
  if (!fileHandle_.isOpen()) {
    if (!failed) state_ = FileWriterLifecycle::closed();
    return;
  }
  bool removed = false;
  diskSide_.reset();  // a flush or hand-over still running keeps its own descriptor until it ends
  try {
    updateHeaderSizes();
    reservation_.release(fileHandle_.descriptor());
    fileHandle_.sync();
    removed = fileHandle_.isUnlinked();
    fileHandle_.close();
  } catch (const std::system_error& error) {
    if (!failed) state_ = FileWriterLifecycle::error("Close failed: " + std::string(error.what()));
    throw WriterError::headerUpdateFailed(describe(error));
  }
  if (failed) return;  // its failure was reported when it happened
  if (removed) {
    state_ = FileWriterLifecycle::error(kRemovedState);
    throw WriterError::writeError(kRemovedDetail);
  }
  state_ = FileWriterLifecycle::closed();
}

}  // namespace zx4
