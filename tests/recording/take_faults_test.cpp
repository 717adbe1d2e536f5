// What a track shows when its take breaks, clocked by the test one buffer
// at a time: writes that fail mid-take, samples lost before the writer
// caught up, and the device lost under a take each set the track's
// recordingError (pushed to the clients) while its state stays as it was;
// the next start or going idle clears it. A disk that fills under several
// takes leaves every track saying so and every file whole frames. A stop of
// all ends every take in the buffer in which it was asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "support/audio_engine_test_peer.hpp"
#include "support/private_mounts.hpp"
#include "engine_recording_fixture.hpp"
#include "file_bytes.hpp"
#include "recording/wav_header.hpp"
#include "recording/writer_error.hpp"
#include "engine/recording_stop.hpp"

namespace zx4 {
namespace {

using testing_support::EngineRecordingTest;
using testing_support::Files;
using testing_support::kBursts;
using testing_support::kFrames;
using testing_support::kInterface;

// A real WAV writer that fails every write once `failing` is set, as a
// full disk does.
class FailingWriter final : public test::WrappedWavWriter {
 public:
  explicit FailingWriter(std::shared_ptr<std::atomic<bool>> failing) : failing_(std::move(failing)) {}
  void write(std::span<const float> samples) override {
    if (failing_->load()) throw WriterError::writeError("No space left on device");
    inner_.write(samples);
  }

 private:
  std::shared_ptr<std::atomic<bool>> failing_;
};

class TakeFaultsTest : public EngineRecordingTest {
 protected:
  void SetUp() override {
    EngineRecordingTest::SetUp();
    onStrand([this] {
      engine().setTrackConditionCallback([this](Track track) -> boost::asio::awaitable<void> {
        std::lock_guard guard(pushedLock_);
        pushed_.push_back(std::move(track));
        co_return;
      });
      return 0;
    });
  }

  std::optional<std::string> shownError(std::uint16_t id = 0) {
    return onStrand([this, id] { return engine().trackTable().get(id ? id : id_)->recordingError; });
  }
  std::uint32_t shownState(std::uint16_t id = 0) {
    return onStrand([this, id] { return engine().trackTable().get(id ? id : id_)->trackState; });
  }
  // The last recordingError pushed to the clients for the track.
  std::optional<std::optional<std::string>> lastPushedError(std::uint16_t id = 0) {
    std::lock_guard guard(pushedLock_);
    for (auto at = pushed_.rbegin(); at != pushed_.rend(); ++at) {
      if (at->id == (id ? id : id_)) return at->recordingError;
    }
    return std::nullopt;
  }
  bool pushedError(const std::optional<std::string>& error, std::uint16_t id = 0) {
    const std::optional<std::optional<std::string>> wanted(error);
    return test::eventually([&] { return lastPushedError(id) == wanted; });
  }

  std::mutex pushedLock_;
  std::vector<Track> pushed_;
};

// A manual take and a gate-opened take whose writes fail: the track says why
// with the writer's sentence, keeps its state, and the next start (gate) or
// going idle (manual) clears it.
TEST_F(TakeFaultsTest, WritesThatFailMidTakeShowOnTheTrackUntilTheNextStartOrIdle) {
  const auto failing = std::make_shared<std::atomic<bool>>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([failing](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<FailingWriter>(failing);
  });
  hardware().setInputSignal(kInterface, 0, kBursts);
  for (const std::uint32_t state : {TrackRecordingState::manualRecording, TrackRecordingState::recording}) {
    SCOPED_TRACE(state);
    failing->store(false);
    Files seen = filesIn(takes());
    if (state == TrackRecordingState::manualRecording) {
      setState(state);
    } else {
      setState(TrackRecordingState::armed);
      renderUntil([&] { return renderState() == TrackRecordingState::recording; });
      poll();
    }
    const auto file = newFile(takes(), seen);
    failing->store(true);
    render(40);
    const std::string sentence = "Cannot write to " + file.string() + ": No space left on device";
    ASSERT_TRUE(test::eventually([&] { return shownError() == sentence; }));
    EXPECT_TRUE(pushedError(sentence));
    EXPECT_EQ(shownState(), state);
    failing->store(false);
    if (state == TrackRecordingState::manualRecording) {
      setState(TrackRecordingState::idle);
    } else {
      renderUntil([&] { return renderState() == TrackRecordingState::armed; });
      poll();
      EXPECT_EQ(shownError(), sentence) << "a gate take that ended keeps its error until the next start";
      renderUntil([&] { return renderState() == TrackRecordingState::recording; });
      poll();
    }
    EXPECT_EQ(shownError(), std::nullopt);
    EXPECT_TRUE(pushedError(std::nullopt));
    setState(TrackRecordingState::idle);
  }
}

// The process leaves the system's mounts before the fixture starts its
// threads, so that the writer threads see the small disk mounted later.
struct PrivateMountsFirst {
  const bool entered = test::enterPrivateMounts();
};

class FullDiskTest : private PrivateMountsFirst, public TakeFaultsTest {
 protected:
  bool mountsEntered() const { return entered; }
};

// Eight manual takes on a 4 MB disk, clocked a block at a time and each
// block drained by the writers (so no ring overruns), until the disk is
// full: every track says its writes fail for want of space, keeps its
// state, and every file holds whole frames with sizes that add up.
TEST_F(FullDiskTest, EveryTakeOfAFullDiskShowsItsErrorAndKeepsWholeFrames) {
  ASSERT_TRUE(mountsEntered());
  test::SmallDisk disk(4u << 20);
  ASSERT_TRUE(disk.mounted());
  applyRecordingSettings(disk.path());
  hardware().setInputSignal(kInterface, 0, platform::SignalSpec::sine(0.25f, 440.0));
  std::vector<std::uint16_t> ids{id_};
  while (ids.size() < 8) ids.push_back(createListeningTrack());
  for (const auto id : ids) setState(TrackRecordingState::manualRecording, id);

  constexpr unsigned kBlockBuffers = 8192 / kFrames;
  const auto drained = [&] {
    for (const auto id : ids) {
      const auto ring = engine().recordingCoordinator()->recorder(id)->ringBuffer();
      if (render::ringbuffer_read_available(ring->buffer, 0) >= 8192) return false;
    }
    return true;
  };
  const auto failing = [&](std::uint16_t id) {
    const auto error = shownError(id);
    return error && error->find("No space left on device") != std::string::npos;
  };
  const auto allFailing = [&] { return std::all_of(ids.begin(), ids.end(), failing); };
  // 4 MB hold about 22 blocks of eight 24-bit tracks.
  for (int block = 0; block < 100 && !allFailing(); ++block) {
    render(kBlockBuffers);
    ASSERT_TRUE(test::eventually(drained, std::chrono::seconds(60)));
  }
  for (const auto id : ids) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(test::eventually([&] { return failing(id); }, std::chrono::seconds(60))) << shownError(id).value_or("");
    EXPECT_TRUE(pushedError(shownError(id), id));
    EXPECT_EQ(shownState(id), TrackRecordingState::manualRecording);
  }
  for (const auto id : ids) setState(TrackRecordingState::idle, id);

  const auto files = test::sortedFiles(disk.path());
  EXPECT_EQ(files.size(), ids.size());
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const auto content = test::readWav(file);
    const std::uint64_t frameBytes = test::u16At(test::readBytes(file), 32);  // the block align
    ASSERT_EQ(frameBytes, 3u);
    EXPECT_GT(content.dataSize, 0u);
    EXPECT_EQ(content.dataSize % frameBytes, 0u);
    EXPECT_EQ(content.fileSize, wav::kHeaderBytes + content.dataSize);
    EXPECT_EQ(content.riffSize, content.fileSize - 8);
  }
}

// A gate start held at its files for longer than the ring holds: the take
// begins after its onset, and the track says that samples were lost.
TEST_F(TakeFaultsTest, AStartThatQueuedLongerThanTheRingHoldsSaysSamplesWereLost) {
  const auto creations = std::make_shared<test::Gate>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([creations](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<test::GatedWriter>(creations, nullptr);
  });
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackRecordingState::armed);
  renderUntil([&] { return renderState() == TrackRecordingState::recording; });
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).checkTrackStateTransitions(); });
  ASSERT_TRUE(creations->waitForWaiter());
  const auto ring = engine().recordingCoordinator()->recorder(id_)->ringBuffer();
  render(static_cast<unsigned>(ring->capacity / kFrames) + 8);
  creations->open();
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).recordingOperationsSettled(); });
  const auto error = shownError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("Samples were lost before the writer caught up", 0), 0u) << *error;
  EXPECT_TRUE(pushedError(error));
  EXPECT_EQ(shownState(), TrackRecordingState::recording);
}

// The device dies under a manual take: the engine stops, the track keeps
// state 3 for the next boot but says its take ended with the device and no
// longer counts against a restart; the engine's next start clears it.
TEST_F(TakeFaultsTest, ATakeThatEndedWithTheDeviceSaysSoWhileTheEngineIsStopped) {
  setState(TrackRecordingState::manualRecording);
  render(10);
  hardware().killDevice(kInterface);
  ASSERT_TRUE(test::eventually([&] { return !onStrand([this] { return engine().running(); }); }));
  ASSERT_TRUE(test::eventually([&] { return shownError() == "The audio device was lost"; }));
  EXPECT_TRUE(pushedError("The audio device was lost"));
  EXPECT_EQ(shownState(), TrackRecordingState::manualRecording);
  const auto stats = onStrand([this] { return engine().trackTable().stateStats(); });
  EXPECT_EQ(stats.recording, 1);
  EXPECT_EQ(stats.endedWithDevice, 1);
  EXPECT_EQ(test::readWav(*filesIn(takes()).begin()).samples.size(), 10u * kFrames);
  start(testing_support::kSibling, testing_support::kSibling);  // the dead device stays dead
  EXPECT_EQ(shownError(), std::nullopt);
  EXPECT_TRUE(pushedError(std::nullopt));
  EXPECT_EQ(onStrand([this] { return engine().trackTable().stateStats().endedWithDevice; }), 0);
}

// Every take of a stop of all ends in the buffer of the request, although
// the first stop's files are held closing while buffers go on.
TEST_F(TakeFaultsTest, AStopOfAllEndsEveryTakeInTheBufferOfTheRequest) {
  const auto closes = std::make_shared<test::Gate>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([closes](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<test::GatedWriter>(nullptr, nullptr, closes);
  });
  std::vector<std::uint16_t> ids{id_};
  while (ids.size() < 6) ids.push_back(createListeningTrack());
  for (const auto id : ids) setState(TrackRecordingState::manualRecording, id);
  render(10);
  auto stopped = boost::asio::co_spawn(
      runtime_.control(),
      [this]() -> boost::asio::awaitable<std::vector<std::uint16_t>> {
        co_return co_await stopEveryTrackRecording(engine());
      },
      boost::asio::use_future);
  ASSERT_TRUE(closes->waitForWaiter());
  render(20);
  closes->open();
  EXPECT_EQ(stopped.get(), ids);
  const auto files = filesIn(takes());
  ASSERT_EQ(files.size(), ids.size());
  for (const auto& file : files) EXPECT_EQ(test::readWav(file).samples.size(), 10u * kFrames) << file;
}

}  // namespace
}  // namespace zx4
