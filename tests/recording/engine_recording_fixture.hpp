#pragma once
// Recording through the engine on the simulated interface, clocked by the
// test one buffer at a time. The heartbeat is stopped so that each test
// decides when the gate flags are polled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "engine/simulated_engine_fixture.hpp"
#include "platform/signal_generator.hpp"
#include "recorder_support.hpp"
#include "recording/recording_coordinator.hpp"
#include "render/track_slots.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4::testing_support {

namespace fs = std::filesystem;
using Files = std::set<fs::path>;

inline constexpr std::uint32_t kFrames = 512;
inline const platform::SignalSpec kBursts = platform::SignalSpec::burst(0.5f, 1000.0, 0.25, 0.25);

class EngineRecordingTest : public testing_support::SimulatedEngineFixture {
 protected:
  void SetUp() override {
    applyRecordingSettings(takes());
    label_ = addInputLabel(0);
    id_ = createListeningTrack();
    start(kInterface, kInterface);
    run([&]() -> boost::asio::awaitable<void> { co_await engine().stopHeartbeat(EngineStopReason::requested); });
  }

  fs::path takes() const { return home_.path() / "takes"; }
  fs::path copies() const { return home_.path() / "copies"; }

  void applyRecordingSettings(const fs::path& primary, double fsyncSeconds = 20.0) {
    applyRecordingSettings(primary, fsyncSeconds, copies());
  }

  // Without `copyFolder` the settings set no secondary folder.
  void applyRecordingSettings(const fs::path& primary, double fsyncSeconds, const std::optional<fs::path>& copyFolder) {
    RecordingSettings settings;
    settings.primaryPath = primary.string();
    if (copyFolder) settings.secondaryPath = copyFolder->string();
    settings.secondaryFormat = AudioFileFormat::wav;
    settings.attackTimeMs = 0.0f;
    settings.releaseTimeMs = 50.0f;
    settings.fsyncIntervalSeconds = fsyncSeconds;
    run([&]() -> boost::asio::awaitable<void> { co_await engine().updateRecordingSettings(settings); });
  }

  UUID addInputLabel(std::uint16_t channel) {
    HWLabel label;
    label.id = UUID::random();
    label.name = "In " + std::to_string(channel);
    label.hwIndex = channel;
    run([&]() -> boost::asio::awaitable<void> {
      co_await AudioEngineTestPeer(engine()).hwLabelStore()->load();
      co_await AudioEngineTestPeer(engine()).hwLabelStore()->add(label);
    });
    return label.id;
  }

  std::uint16_t createListeningTrack() {
    const auto id = run([&]() -> boost::asio::awaitable<std::uint16_t> {
      const std::optional<std::string> none;
      co_return (co_await engine().createTrack(none, none, "FR"))->id;
    });
    TrackSettings input;
    input.hwInputLabelId = label_;
    input.attackTimeMs = 0.0f;
    input.releaseTimeMs = 50.0f;
    update(id, input);
    return id;
  }

  void update(std::uint16_t id, TrackSettings settings) {
    run([&]() -> boost::asio::awaitable<void> { co_await engine().updateTrack(id, settings); });
  }

  // Switches the track's secondary copy by a track update, which is answered
  // with success whatever becomes of the copy.
  void setCopy(bool enabled, std::uint16_t id = 0) {
    TrackSettings settings;
    settings.secondaryRecordingEnabled = enabled;
    const std::uint16_t track = id ? id : id_;
    EXPECT_TRUE(run([&]() -> boost::asio::awaitable<bool> { co_return co_await engine().updateTrack(track, settings); }));
  }

  void setState(std::uint32_t state, std::uint16_t id = 0) {
    TrackSettings settings;
    settings.trackState = state;
    update(id ? id : id_, settings);
  }

  // One heartbeat poll, then every recording operation it queued.
  void poll() {
    run([&]() -> boost::asio::awaitable<void> {
      co_await AudioEngineTestPeer(engine()).checkTrackStateTransitions();
      co_await AudioEngineTestPeer(engine()).recordingOperationsSettled();
    });
  }

  std::uint32_t renderState(std::uint16_t id = 0) {
    return render::Track_getState(engine().renderState().state(), (id ? id : id_) - 1u);
  }

  // Renders buffer after buffer until `condition` holds; returns the frames.
  template <typename Condition>
  std::uint64_t renderUntil(Condition condition) {
    std::uint64_t frames = 0;
    for (int buffer = 0; buffer < 1000 && !condition(); ++buffer) frames += render(1);
    EXPECT_TRUE(condition());
    return frames;
  }

  std::uint64_t render(unsigned buffers) {
    EXPECT_EQ(hardware().renderBuffers(buffers), buffers);
    return std::uint64_t{buffers} * kFrames;
  }

  static Files filesIn(const fs::path& folder) {
    const auto sorted = test::sortedFiles(folder);
    return Files(sorted.begin(), sorted.end());
  }

  // The one file of `folder` that is not in `seen`, added to it.
  static fs::path newFile(const fs::path& folder, Files& seen) {
    std::vector<fs::path> fresh;
    for (const auto& file : filesIn(folder)) {
      if (seen.insert(file).second) fresh.push_back(file);
    }
    EXPECT_EQ(fresh.size(), 1u);
    return fresh.empty() ? fs::path() : fresh.front();
  }

  static std::vector<std::int32_t> expectedCodes(const platform::SignalSpec& signal, std::uint64_t firstFrame,
                                                 std::size_t count) {
    std::vector<float> samples(count);
    platform::SignalGenerator(signal).generate(samples.data(), static_cast<std::uint32_t>(count), firstFrame, 48000.0);
    std::vector<std::int32_t> codes;
    const auto scale = static_cast<float>(fullScale(BitDepth::int24));
    for (const float sample : samples) codes.push_back(static_cast<std::int32_t>(sample * scale));
    return codes;
  }

  // The first frame of the first buffer from `frame` on whose peak is above
  // the tracks' threshold (-40 dBFS): where an attack of `signal` begins.
  static std::uint64_t bufferWhereSignalRises(const platform::SignalSpec& signal, std::uint64_t frame) {
    return firstBufferWhere(signal, frame, [](float peak) { return peak > kThreshold; });
  }

  // The first frame of the first buffer from `frame` on whose peak is below
  // the threshold: where a release of `signal` begins.
  static std::uint64_t bufferWhereSignalFalls(const platform::SignalSpec& signal, std::uint64_t frame) {
    return firstBufferWhere(signal, frame, [](float peak) { return peak < kThreshold; });
  }

  template <typename Condition>
  static std::uint64_t firstBufferWhere(const platform::SignalSpec& signal, std::uint64_t frame, Condition holds) {
    std::vector<float> samples(kFrames);
    for (std::uint64_t first = frame / kFrames * kFrames;; first += kFrames) {
      platform::SignalGenerator(signal).generate(samples.data(), kFrames, first, 48000.0);
      float peak = 0.0f;
      for (const float sample : samples) peak = std::max(peak, std::abs(sample));
      if (holds(peak)) return first;
    }
  }

  static inline const float kThreshold = platform::amplitudeFromDecibels(-40.0);

  UUID label_;
  std::uint16_t id_ = 0;
};

}  // namespace zx4::testing_support
