// The live toggle of a recording track's secondary copy. The decision and
// the publication run under the recorder lock; opening and closing the file
// run on the blocking pool with no lock held. Every toggle records what it
// asked for, and a publication that finds a later toggle asked the opposite
// gives its file up, so overlapping toggles end in the state last asked for.
// A copy asked for that cannot be recorded is answered with the track's
// sentence for it (beside the primary's failure, if any), which the engine
// shows as the track's recording error; one whose file could not be opened
// is then tried again by the writer thread, as a failed write is.

#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "recording/recording_log_texts.hpp"
#include "recording/track_recorder.hpp"

namespace zx4 {
namespace {

// The recording settings give recorders a copy format only together with a
// copy folder (recording_setup.cpp).
constexpr const char* kNoCopyFolder = "no secondary folder is set";

}  // namespace

boost::asio::awaitable<SecondaryToggleResult> TrackRecorder::setSecondaryEnabled(bool enabled) {
  const auto self = shared_from_this();
  auto decision = decideSecondaryToggle(enabled);
  if (const auto* settled = std::get_if<Settled>(&decision)) co_return settled->answer;
  if (auto* open = std::get_if<NeedsOpen>(&decision)) {
    co_return co_await enableSecondary(open->format, std::move(open->path));
  }
  co_await closeSecondary(std::move(std::get<NeedsClose>(decision).writer));
  co_return SecondaryToggleResult{};
}

// A take whose track asks for a copy the recorder cannot make records its
// primary file alone, and the track says so.
void TrackRecorder::reportMissingCopy(const Track& track) {
  if (!track.secondaryRecordingEnabled || config_.secondaryFormat) return;
  Log::audio().warning("Secondary copy not started: no secondaryFormat configured", {{"trackId", trackId_}});
  tell(secondary_, copyNotRecorded(kNoCopyFolder));
}

// The answer of a toggle whose copy is not recorded: what the track is to
// show, after the primary's failure if it has one.
SecondaryToggleResult TrackRecorder::copyRefused(const std::string& sentence) const {
  return {false, joinedSentences(primary_.toldSentence(), sentence)};
}

// Called with lock_ held, the copy wanted and not recorded.
SecondaryToggleResult TrackRecorder::refuseCopyLocked(const std::string& reason) {
  const std::string sentence = copyNotRecorded(reason);
  secondary_.setToldSentence(sentence);
  return copyRefused(sentence);
}

TrackRecorder::SecondaryToggleDecision TrackRecorder::decideSecondaryToggle(bool enabled) {
  std::lock_guard guard(lock_);
  if (!writerThreadRunning_ || !recordingTrack_) {
    Log::audio().debug("setSecondaryEnabled no-op (not recording)",
                       {{"trackId", trackId_}, {"enabled", enabled}});
    return Settled{};
  }
  secondaryWanted_ = enabled;
  if (!enabled) return disableSecondaryLocked();
  if (secondary_.writer() && render::ringbuffer_is_consumer_active(ring(), secondary_.consumer())) {
    Log::audio().debug("Secondary already enabled", {{"trackId", trackId_}});
    return Settled{};
  }
  if (!config_.secondaryFormat) {
    Log::audio().warning("Cannot enable secondary: no secondaryFormat configured", {{"trackId", trackId_}});
    return Settled{refuseCopyLocked(kNoCopyFolder)};
  }
  auto path = generateLiveSecondaryPath(*recordingTrack_);
  if (!path) {
    Log::audio().error("Failed to generate secondary path on live-toggle", {{"trackId", trackId_}});
    return Settled{refuseCopyLocked("its file name cannot be rendered")};
  }
  return NeedsOpen{*config_.secondaryFormat, std::move(*path)};
}

// The copy's consumer goes off first, so the writer thread stops reading it
// at its next pass. A live disable does not drain: the file ends with the last
// block the thread wrote to it.
TrackRecorder::SecondaryToggleDecision TrackRecorder::disableSecondaryLocked() {
  render::ringbuffer_set_consumer_active(ring(), secondary_.consumer(), false);
  secondary_.setToldSentence(std::nullopt);
  auto writer = secondary_.replace(nullptr, WriterStatus::idle());
  if (writer) return NeedsClose{std::move(writer)};
  Log::audio().debug("Secondary already disabled", {{"trackId", trackId_}});
  return Settled{};
}

boost::asio::awaitable<SecondaryToggleResult> TrackRecorder::enableSecondary(AudioFileFormat format,
                                                                             std::filesystem::path path) {
  auto writer = createWriter(format);
  auto openWork = [this, writerPointer = writer.get(), pathPointer = &path] {
    openOrRemove(*writerPointer, *pathPointer);
  };
  try {
    co_await blocking_.run(std::move(openWork));
  } catch (const std::exception& error) {
    Log::audio().error("Failed to open secondary writer on live-toggle",
                       {{"trackId", trackId_}, {"error", error.what()}});
    const std::string sentence = copyNotRecorded(error.what());
    publishFailedSecondary(sentence);
    co_return copyRefused(sentence);
  }
  if (publishSecondary(writer)) {
    noteCollision(path, *writer);
    Log::audio().info("Secondary writer enabled live",
                      {{"trackId", trackId_}, {"path", fileName(writer->filePath())}});
    co_return SecondaryToggleResult{};
  }
  Log::audio().debug("Secondary writer discarded (state changed during open)", {{"trackId", trackId_}});
  auto discardWriter = [writerPointer = writer.get()] { discard(*writerPointer); };
  co_await blocking_.run(std::move(discardWriter));
  co_return SecondaryToggleResult{false, std::nullopt};
}

bool TrackRecorder::publishSecondary(const std::shared_ptr<AudioWriter>& writer) {
  std::lock_guard guard(lock_);
  if (!writerThreadRunning_ || stopRequested_.load(std::memory_order_relaxed)) return false;
  if (!secondaryWanted_) return false;  // a later toggle asked for off
  if (secondary_.writer()) return false;  // another enable won
  secondary_.resetCounters();
  secondary_.setToldSentence(std::nullopt);
  secondary_.replace(writer, WriterStatus::recording());
  render::ringbuffer_set_consumer_active(ring(), secondary_.consumer(), true);
  return true;
}

// A copy switched on whose file could not be opened is read from here on
// with no file: the writer thread counts what it misses and tries a new
// file as for a failed write (serveCopy). A copy already read so (failing
// since its open or a rotation) goes on as it is, and a later toggle or the
// take's end overrules this one.
void TrackRecorder::publishFailedSecondary(const std::string& sentence) {
  std::lock_guard guard(lock_);
  if (!writerThreadRunning_ || stopRequested_.load(std::memory_order_relaxed)) return;
  if (!secondaryWanted_ || secondary_.writer()) return;
  secondary_.setToldSentence(sentence);
  if (render::ringbuffer_is_consumer_active(ring(), secondary_.consumer())) return;
  secondary_.resetCounters();
  render::ringbuffer_set_consumer_active(ring(), secondary_.consumer(), true);
}

boost::asio::awaitable<bool> TrackRecorder::closeSecondary(std::shared_ptr<AudioWriter> writer) {
  std::optional<std::string> failure;
  auto closeWork = [this, writerPointer = writer.get(), &failure] {
    const auto path = writerPointer->filePath();
    try {
      writerPointer->close();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    removeIfEmpty(*writerPointer, path, trackId_);
  };
  co_await blocking_.run(std::move(closeWork));
  if (failure) {
    Log::audio().error("Secondary close failed on live-toggle", {{"trackId", trackId_}, {"error", *failure}});
    co_return true;
  }
  Log::audio().info("Secondary writer closed live",
                    {{"trackId", trackId_}, {"samplesWritten", writer->samplesWritten()}});
  co_return true;
}

}  // namespace zx4
