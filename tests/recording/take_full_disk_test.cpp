// Takes on a small disk that fills, clocked by the test one buffer at a
// time: several takes leave every track saying so and every file whole
// frames, and a start the full disk refuses is told on the track as well as
// to the requester.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/audio_engine_test_peer.hpp"
#include "take_faults_support.hpp"
#include "support/private_mounts.hpp"
#include "file_bytes.hpp"
#include "recording/wav_header.hpp"
#include "engine/recording_stop.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using testing_support::Files;
using testing_support::kInterface;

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

  const auto failing = [&](std::uint16_t id) {
    const auto error = shownError(id);
    return error && error->find("No space left on device") != std::string::npos;
  };
  const auto allFailing = [&] { return std::all_of(ids.begin(), ids.end(), failing); };
  // 4 MB hold about 22 blocks of eight 24-bit tracks.
  for (int block = 0; block < 100 && !allFailing(); ++block) {
    ASSERT_NO_FATAL_FAILURE(renderBlockAndDrain(ids));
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

// Fills the disk of `folder` with one file.
void fillDisk(const fs::path& folder) {
  std::ofstream filler(folder / "filler", std::ios::binary);
  const std::vector<char> chunk(64 * 1024, 'x');
  while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && filler.flush()) {
  }
}

// A start by hand on a full disk is refused with the sentence of a write
// that failed, naming the file; the track, idle still, shows the same to
// every client until a start succeeds.
TEST_F(FullDiskTest, AStartRefusedByAFullDiskSaysWhyOnTheTrack) {
  ASSERT_TRUE(mountsEntered());
  test::SmallDisk disk(1u << 20);
  ASSERT_TRUE(disk.mounted());
  fillDisk(disk.path());
  applyRecordingSettings(disk.path());
  std::string refusal;
  try {
    setState(TrackRecordingState::manualRecording);
  } catch (const std::exception& error) {
    refusal = error.what();
  }
  EXPECT_TRUE(refusal.starts_with("Cannot write to " + disk.path().string() + "/")) << refusal;
  EXPECT_TRUE(refusal.ends_with(".wav: No space left on device")) << refusal;
  EXPECT_EQ(shownError(), refusal);
  EXPECT_TRUE(pushedError(refusal));
  EXPECT_EQ(shownState(), TrackRecordingState::idle);
  EXPECT_EQ(filesIn(disk.path()), Files{disk / "filler"}) << "the refused take left no file";

  fs::remove(disk / "filler");
  setState(TrackRecordingState::manualRecording);
  EXPECT_EQ(shownError(), std::nullopt);
  EXPECT_TRUE(pushedError(std::nullopt));
  setState(TrackRecordingState::idle);
}

}  // namespace
}  // namespace zx4
