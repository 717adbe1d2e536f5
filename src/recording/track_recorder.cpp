/*
 * Sets up a track recorder and answers the small requests the rest of the class makes of it.
 * Construction settles which ring the take is read from and gives the two copies their formats and
 * folders; destruction goes through stop. A rotation calls createWriter, opens the file and
 * installs it, then calls noteCollision, which can compare names only once the writer has its
 * path. The settings at the end may change while a take runs: split sizes go to the copies, while
 * the sync interval and the recording state are read under lock_.
 */
#include "recording/track_recorder.hpp"

#include <algorithm>
#include <cmath>

#include "common/logging/log.hpp"
#include "naming/file_collision_ledger.hpp"
#include "recording/wav_writer.hpp"
#include "recording/writer_error.hpp"
#include "settings/recording_settings.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// The ring a recorder makes for itself: the preroll in samples (the product
// taken in single precision), raised by the render core to a power of two.
TrackRecorder::Ring makeInternalRing(std::uint16_t trackId, const RecordingConfig& config) {
  // For example, 0.5 s at 48000 Hz gives 24000 samples, which becomes a ring of 32768. A NaN
  // product fails both comparisons below, and a product under one sample counts as none.
  const float product = config.prerollSeconds * static_cast<float>(config.sampleRate);
  // Negative, NaN or absurd prerolls give no ring rather than undefined casts.
  const std::uint64_t samples =
      product >= 1.0f && product < 1e12f ? static_cast<std::uint64_t>(product) : 0;
  auto ring = samples > 0 ? render::RingBuffer::make(samples) : nullptr;
  // Reached both when the preroll gives no samples and when the ring could not be made.
  if (!ring) throw TrackRecorderError::ringBufferCreationFailed(trackId);
  Log::audio().debug("TrackRecorder created internal ring buffer",
                     {{"trackId", trackId}, {"prerollSamples", samples}, {"bufferCapacity", ring->capacity}});
  return ring;
}

// Every file the recorder writes holds WAV data, whatever its extension, so
// the WAV size limit caps every split size, not only the "wav" and "bwf" ones.
std::uint64_t splitBytes(std::optional<std::uint64_t> megabytes, AudioFileFormat format) {
  return std::min(RecordingSettings::effectiveSplitBytes(megabytes, audioFileFormatText(format)),
                  RecordingSettings::hardLimitWavBytes);
}

}  // namespace

// The recorder keeps references to `collisions` and `blocking`, so both must outlive it. An empty
// `ringBuffer` asks for an internal ring.
std::shared_ptr<TrackRecorder> TrackRecorder::make(std::uint16_t trackId, RecordingConfig config,
                                                   Ring ringBuffer, FileNaming fileNaming,
                                                   FileCollisionLedger& collisions,
                                                   BlockingPool& blocking,
                                                   WriterFactory writerFactory) {
  return std::make_shared<TrackRecorder>(trackId, std::move(config), std::move(ringBuffer),
                                         std::move(fileNaming), collisions, blocking,
                                         std::move(writerFactory));
}

// Members are initialised in declaration order, so config_ is ready before the ring and the copies
// read it; the parameter `config` has been moved from by then.
TrackRecorder::TrackRecorder(std::uint16_t trackId, RecordingConfig config, Ring ringBuffer,
                             FileNaming fileNaming, FileCollisionLedger& collisions,
                             BlockingPool& blocking, WriterFactory writerFactory)
    : trackId_(trackId),
      config_(std::move(config)),
      ringBuffer_(ringBuffer ? ringBuffer : makeInternalRing(trackId, config_)),
      primary_(CopyRole::primary, trackId, config_.primaryFormat, config_.outputDirectory, kDefaultSplitBytes),
      secondary_(CopyRole::secondary, trackId, config_.secondaryFormat,
                 config_.secondaryOutputDirectory.value_or(config_.outputDirectory), kDefaultSplitBytes),
      fileNaming_(std::move(fileNaming)),
      collisions_(collisions),
      blocking_(blocking),
      writerFactory_(std::move(writerFactory)) {
  // The parameter was copied, not moved, into ringBuffer_, so it still tells whether the caller
  // supplied a ring; an internal one has already been logged.
  if (!ringBuffer) return;
  Log::audio().debug("TrackRecorder using external ring buffer",
                     {{"trackId", trackId_}, {"bufferCapacity", ringBuffer_->capacity}});
}

TrackRecorder::~TrackRecorder() { stop(); }

std::shared_ptr<AudioWriter> TrackRecorder::createWriter(AudioFileFormat format) {
  // Only warns: a factory is still asked for the format as requested.
  if (format == AudioFileFormat::flac || format == AudioFileFormat::aac || format == AudioFileFormat::mp3) {
    Log::audio().warning("Format " + std::string(audioFileFormatText(format)) + " not implemented, using WAV",
                         {{"trackId", trackId_}});
  }
  if (writerFactory_) return writerFactory_(format);
  return std::make_shared<WAVWriter>();
}

void TrackRecorder::noteCollision(const fs::path& requested, const AudioWriter& writer) {
  const auto written = writer.filePath();
  // Full paths are compared, but only the file names are reported. A writer without a path has
  // nothing to report.
  if (!written || *written == requested) return;
  FileCollisionReport::Collision collision{trackId_, requested.filename().string(),
                                           written->filename().string()};
  collisions_.record(collision);
  Log::audio().warning("Recording file name was already taken",
                       {{"trackId", trackId_}, {"requested", collision.requested}, {"written", collision.written}});
}

// rotateWriterIfNeeded reads the split size before a block is written, so a new size can already
// rotate the file in progress.
void TrackRecorder::updateSplitSizes(std::optional<std::uint64_t> primaryMB,
                                     std::optional<std::uint64_t> secondaryMB) {
  primary_.setSplitBytes(splitBytes(primaryMB, config_.primaryFormat));
  secondary_.setSplitBytes(splitBytes(secondaryMB, config_.secondaryFormat.value_or(AudioFileFormat::wav)));
}

void TrackRecorder::setFsyncIntervalSamples(std::uint64_t samples) {
  std::lock_guard guard(lock_);
  fsyncIntervalSamples_ = samples;
}

bool TrackRecorder::isRecording() const {
  std::lock_guard guard(lock_);
  // Turns false as soon as a stop is requested, while the thread may still be running, so false
  // does not mean that a new start would be admitted.
  return writerThreadRunning_ && !stopRequested_.load(std::memory_order_relaxed);
}

std::uint64_t TrackRecorder::fsyncIntervalSamples() const {
  std::lock_guard guard(lock_);
  return fsyncIntervalSamples_;
}

}  // namespace zx4
