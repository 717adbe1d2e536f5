#pragma once
// A recorder over a temporary folder, with its own runtime, collision ledger
// and stepping clocks, for the recorder suites.

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "naming/file_collision_ledger.hpp"
#include "naming/file_naming.hpp"
#include "recorder_support.hpp"
#include "recording/track_recorder.hpp"
#include "render/ring_buffer.hpp"

namespace zx4::test {

class RecorderFixture : public ::testing::Test {
 protected:
  RecorderFixture() { runtime.startControlThread(); }

  RecordingConfig makeConfig(BitDepth depth = BitDepth::int24,
                             std::optional<AudioFileFormat> secondary = std::nullopt) {
    RecordingConfig config;
    config.bitDepth = depth;
    config.outputDirectory = folder / "primary";
    config.primaryFormat = AudioFileFormat::wav;
    if (secondary) {
      config.secondaryOutputDirectory = folder / "secondary";
      config.secondaryFormat = secondary;
    }
    return config;
  }

  FileNaming naming(std::string pattern = "{track}-{date}-{time}.{ext}") {
    return FileNaming(std::move(pattern), LocationConvention::defaultConvention(), clock);
  }

  std::shared_ptr<TrackRecorder> makeRecorder(const RecordingConfig& config,
                                              std::uint64_t ringCapacity = 1u << 16,
                                              TrackRecorder::WriterFactory factory = {}) {
    ring = render::RingBuffer::make(ringCapacity);
    auto recorder = TrackRecorder::make(track.id, config, ring, naming(), ledger, runtime.blocking(),
                                        std::move(factory));
    recorder->setRetryClock([clock = retryClock] { return clock->now(); });
    return recorder;
  }

  // The track asks for a copy when the recorder is made with a copy format.
  void start(const std::shared_ptr<TrackRecorder>& recorder) {
    Track recorded = track;
    recorded.secondaryRecordingEnabled = recorder->config().secondaryFormat.has_value();
    awaitOn(runtime, [&] { return recorder->start(recorded); });
  }

  SecondaryToggleResult switchSecondary(const std::shared_ptr<TrackRecorder>& recorder, bool enabled) {
    return awaitOn(runtime, [&] { return recorder->setSecondaryEnabled(enabled); });
  }
  bool setSecondary(const std::shared_ptr<TrackRecorder>& recorder, bool enabled) {
    return switchSecondary(recorder, enabled).done;
  }

  render::RingBufferSPMC* buffer() const { return ring->buffer; }

  // Waits until the writer thread has read everything it can as whole blocks.
  bool settled(std::uint32_t consumer, std::size_t blockSize = 8192) {
    return eventually([&] { return render::ringbuffer_read_available(buffer(), consumer) < blockSize; });
  }

  LogCapture logs;
  TemporaryFolder folder;
  Runtime runtime;
  FileCollisionLedger ledger;
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  // When a failed copy tries a new file: moved by the test alone.
  std::shared_ptr<SteppedSteadyClock> retryClock = std::make_shared<SteppedSteadyClock>();
  std::shared_ptr<render::RingBuffer> ring;
  Track track = hallTrack();

 private:
  static Track hallTrack() {
    Track track;
    track.id = 7;
    track.location = "HALL";
    track.sublocation = "A";
    track.language = "en";
    return track;
  }
};

}  // namespace zx4::test
