// A recording process for the kill test: it records one 24-bit track into
// the folder it is given, fed with the index-coded signal faster than real
// time, and reports on standard output how many samples it has produced
// until it is killed.

#include <cinttypes>
#include <cstdio>

#include "naming/file_collision_ledger.hpp"
#include "naming/file_naming.hpp"
#include "recorder_support.hpp"
#include "recording/track_recorder.hpp"
#include "render/ring_buffer.hpp"

int main(int argc, char** argv) {
  using namespace zx4;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <folder> <split MB> <fsync interval samples>\n", argv[0]);
    return 2;
  }
  Runtime runtime;
  runtime.startControlThread();
  auto ring = render::RingBuffer::make(1u << 17);
  FileCollisionLedger ledger;
  RecordingConfig config;
  config.outputDirectory = argv[1];
  config.bitDepth = BitDepth::int24;
  auto recorder = TrackRecorder::make(
      1, config, ring,
      FileNaming("{track}-{date}-{time}.{ext}", LocationConvention::defaultConvention(),
                 std::make_shared<test::SteppingClock>()),
      ledger, runtime.blocking());
  recorder->updateSplitSizes(std::strtoull(argv[2], nullptr, 10), std::nullopt);
  recorder->setFsyncIntervalSamples(std::strtoull(argv[3], nullptr, 10));
  Track track;
  track.id = 1;
  track.location = "HALL";
  track.language = "en";
  test::awaitOn(runtime, [&] { return recorder->start(track); });

  constexpr std::uint64_t kPiece = 480;
  for (std::uint64_t written = 0;;) {
    if (render::ringbuffer_read_available(ring->buffer, 0) + kPiece > ring->capacity) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    test::feed(ring->buffer, written, kPiece, BitDepth::int24);
    written += kPiece;
    if (written % 48000 == 0) {
      std::printf("produced %" PRIu64 "\n", written);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // about 2.4x real time
    }
  }
}
