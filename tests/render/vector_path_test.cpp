// Every vector path this processor runs gives the same bits as the baseline:
// the kernels one by one over awkward block lengths and values, and whole
// callbacks of a mixed session.

#include "render/vector_path.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "render/bus_slots.hpp"
#include "render/metering.hpp"
#include "render/render_grace.hpp"
#include "render/track_processing.hpp"
#include "render/track_slots.hpp"
#include "render_fixture.hpp"

namespace zx4::render {
namespace {

using testing::FakeInputRenderer;
using testing::OutputBuffers;
using testing::RenderFixture;

constexpr VectorPath kPaths[] = {VectorPath::baseline, VectorPath::avx2, VectorPath::avx512};

// Puts the widest path back whatever a test selected.
struct WidestPathAfterwards {
  ~WidestPathAfterwards() { VectorPath_select(VectorPath_widest()); }
};

std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  for (float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

// Samples of every kind a kernel must treat alike on every path: ordinary,
// large, tiny (subnormal), signed zeros and, where asked for, not-a-number
// values (which would hide a sum's rounding).
std::vector<float> awkwardBlock(std::uint32_t count, std::uint32_t seed, bool withNotANumber) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> block(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    switch (random() % 16) {
      case 0:
        block[i] = withNotANumber ? std::numeric_limits<float>::quiet_NaN() : 0.75f;
        break;
      case 1:
        block[i] = -0.0f;
        break;
      case 2:
        block[i] = sample(random) * 1e-39f;
        break;
      case 3:
        block[i] = sample(random) * 3e4f;
        break;
      default:
        block[i] = sample(random);
    }
  }
  return block;
}

// Peak, sum of squares and true peak (with the history it leaves) of each
// block, in turn, as bits.
std::vector<std::uint32_t> kernelResults(const std::vector<std::vector<float>>& blocks) {
  std::vector<float> results;
  float history[4] = {0.5f, -0.25f, 0.125f, -1.0f};
  for (const auto& block : blocks) {
    const auto count = static_cast<std::uint32_t>(block.size());
    results.push_back(calculatePeak(block.data(), count));
    results.push_back(calculateSquaredSum(block.data(), count));
    results.push_back(calculateTruePeak(block.data(), count, history));
    results.insert(results.end(), history, history + 4);
  }
  return bitsOf(results);
}

TEST(VectorPaths, TheWidestIsSupportedAndSelected) {
  EXPECT_TRUE(VectorPath_supported(VectorPath::baseline));
  EXPECT_TRUE(VectorPath_supported(VectorPath_widest()));
  EXPECT_EQ(VectorPath_current(), VectorPath_widest());
}

TEST(VectorPaths, MeterKernelsGiveTheSameBitsOnEveryPath) {
  WidestPathAfterwards restore;
  std::vector<std::vector<float>> blocks;
  std::uint32_t seed = 1;
  for (std::uint32_t count : {1u, 3u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u, 100u, 128u, 131u, 4096u}) {
    blocks.push_back(awkwardBlock(count, seed++, false));
    blocks.push_back(awkwardBlock(count, seed++, true));
  }
  ASSERT_TRUE(VectorPath_select(VectorPath::baseline));
  const auto expected = kernelResults(blocks);
  for (VectorPath path : kPaths) {
    if (!VectorPath_select(path)) continue;
    EXPECT_EQ(kernelResults(blocks), expected) << "path " << static_cast<int>(path);
  }
}

// The gain is applied as the input is copied into the track, each sample's
// product exactly as `sample * gain`, and the copy's peak comes back.
TEST(VectorPaths, FeedingATrackAppliesItsGainOnEveryPath) {
  WidestPathAfterwards restore;
  RenderFixture fixture;
  TrackSlotState& track = fixture->tracks[0];
  track.gain.store(0.37f);
  std::uint32_t seed = 40;
  for (VectorPath path : kPaths) {
    if (!VectorPath_select(path)) continue;
    for (std::uint32_t count : {1u, 9u, 31u, 32u, 77u, 128u, 4096u}) {
      const std::vector<float> input = awkwardBlock(count, seed++, count % 2 == 0);
      const float peak = feedTrack(track, input.data(), count);
      std::vector<float> expected(count), fed(track.buffer, track.buffer + count);
      for (std::uint32_t i = 0; i < count; ++i) expected[i] = input[i] * 0.37f;
      EXPECT_EQ(bitsOf(fed), bitsOf(expected)) << count << " samples, path " << static_cast<int>(path);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(peak), std::bit_cast<std::uint32_t>(calculatePeak(fed.data(), count)));
    }
  }
}

// Eleven tracks of noise at different gains into a stereo bus with every
// pan, a mono bus and a bus with a soloed and a muted send, routed to four
// outputs; everything a callback writes is collected as bits.
class Session {
 public:
  explicit Session(std::uint32_t frames) : frames_(frames), outputs_(4, frames) {
    fixture_.allocateBusBuffers();
    RenderState* state = fixture_.state();
    state->inputChannelCount.store(kTracks);
    state->outputChannelCount.store(4);
    input_.value = [](std::uint32_t buffer, std::uint32_t frame) {
      std::uint32_t x = (buffer * 2654435761u) ^ (frame * 40503u + 17u);
      x ^= x >> 13;
      x *= 0x5bd1e995u;
      return static_cast<float>(static_cast<std::int32_t>(x)) * 0x1p-31f;
    };
    state->audioUnit.store(&input_);
    RenderBookkeeping* bookkeeping = fixture_.bookkeeping();
    for (std::uint32_t t = 0; t < kTracks; ++t) {
      Track_createWithId(bookkeeping, t);
      state->tracks[t].hwInputIndex.store(static_cast<std::int16_t>(t));
      state->tracks[t].gain.store(t == 0 ? 1.0f : 0.3f + 0.17f * static_cast<float>(t));
    }
    Bus_activate(bookkeeping, 0, 2);
    Bus_activate(bookkeeping, 1, 1);
    Bus_activate(bookkeeping, 2, 2);
    for (std::uint32_t t = 0; t < kTracks; ++t) {
      const float gain = 0.2f + 0.05f * static_cast<float>(t);
      Bus_addSource(bookkeeping, 0, t, gain);
      Bus_updateSource(bookkeeping, 0, t, false, false, gain, static_cast<float>(t) / 5.0f - 1.0f);
      Bus_addSource(bookkeeping, 1, t, gain);
      Bus_addSource(bookkeeping, 2, t, gain);
      Bus_updateSource(bookkeeping, 2, t, t == 3, t == 3 || t == 4, gain, 0.3f);
    }
    Bus_setMasterGain(bookkeeping, 2, 0.7f);
    const std::uint16_t pairs[3][2] = {{0, 1}, {2, 2}, {3, 0}};
    for (std::uint16_t b = 0; b < 3; ++b) Bus_addHwConsumer(bookkeeping, b, 0, pairs[b], 2, 0);
    Bus_recalculateProcessingOrder(bookkeeping);
  }

  std::vector<std::uint32_t> renderThreeCallbacks() {
    std::vector<float> written;
    for (int callback = 0; callback < 3; ++callback) {
      fixture_.render(outputs_, frames_);
      RenderState_setOutputUnitRunning(fixture_.state(), false);
      for (const auto& channel : outputs_.channels) written.insert(written.end(), channel.begin(), channel.end());
      for (std::uint32_t b = 0; b < 3; ++b) {
        written.insert(written.end(), fixture_.busMix(b), fixture_.busMix(b) + 2 * frames_);
        const BusState& bus = fixture_->buses[b];
        for (int side = 0; side < 2; ++side) written.insert(written.end(), {bus.peak[side], bus.rms[side]});
      }
      for (std::uint32_t t = 0; t < kTracks; ++t) {
        const TrackSlotState& track = fixture_->tracks[t];
        written.insert(written.end(), {track.peak, track.truePeak, track.rms, track.ppm, track.peakHold});
        written.insert(written.end(), {fixture_->inputPeak[t], fixture_->inputRMS[t]});
      }
    }
    return bitsOf(written);
  }

 private:
  static constexpr std::uint32_t kTracks = 11;
  std::uint32_t frames_;
  RenderFixture fixture_;
  FakeInputRenderer input_;
  OutputBuffers outputs_;
};

TEST(VectorPaths, CallbacksGiveTheSameBitsOnEveryPath) {
  WidestPathAfterwards restore;
  for (std::uint32_t frames : {5u, 24u, 100u, 128u, 200u}) {
    ASSERT_TRUE(VectorPath_select(VectorPath::baseline));
    const auto expected = Session(frames).renderThreeCallbacks();
    for (VectorPath path : kPaths) {
      if (!VectorPath_select(path)) continue;
      EXPECT_EQ(Session(frames).renderThreeCallbacks(), expected)
          << frames << " frames, path " << static_cast<int>(path);
    }
  }
}

}  // namespace
}  // namespace zx4::render
