// The unit on its own I/O thread: callbacks at the device's cadence, and a
// stop that never returns while a callback runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio_component.hpp"
#include "platform/output_unit.hpp"
#include "platform/simulated_machine.hpp"

namespace zx4::platform {
namespace {

using namespace std::chrono_literals;

// At 512 frames and 48 kHz this holds about 43 seconds of callbacks; later ones are counted but
// not recorded.
constexpr int kMaxRecorded = 4096;

struct Recorder {
  std::atomic<int> count{0};
  std::uint64_t hostTimes[kMaxRecorded] = {};
  double sampleTimes[kMaxRecorded] = {};
  std::uint32_t frames[kMaxRecorded] = {};
  std::atomic<bool> slow{false};
  std::atomic<bool> inside{false};

  static Status render(void* context, RenderFlags*, const TimeStamp* timeStamp, std::uint32_t,
                       std::uint32_t frameCount, BufferList*) {
    auto* self = static_cast<Recorder*>(context);
    self->inside.store(true);
    // Relaxed is enough, since the callback is the only writer of count.
    const int index = self->count.load(std::memory_order_relaxed);
    if (index < kMaxRecorded) {
      self->hostTimes[index] = hostClockTicks();
      self->sampleTimes[index] = timeStamp->sampleTime;
      self->frames[index] = frameCount;
    }
    if (self->slow.load()) std::this_thread::sleep_for(30ms);
    // Publishes the entries written above: a reader that loads count with acquire may read every
    // recorded index below it.
    self->count.store(index + 1, std::memory_order_release);
    // Cleared after the count is raised, so once inside is false the count includes this callback.
    self->inside.store(false);
    return kStatusOk;
  }
};

class RenderClockTest : public ::testing::Test {
 protected:
  RenderClockTest()
      : hardware_(std::make_shared<AudioHardware>(test::machineOf({test::physicalDevice("Interface", "if", 2, 2)}))) {
    unit_ = std::make_unique<OutputUnit>(hardware_);
    unit_->setProperty(UnitProperty::setRenderCallback, UnitScope::input, 0,
                       RenderCallbackStruct{&Recorder::render, &recorder_});
    EXPECT_EQ(unit_->initialize(), kStatusOk);
  }

  // The deadline turns a clock that never calls back into a failure instead of a hang. A failed
  // ASSERT leaves only this helper, and the calling test goes on.
  void waitForCallbacks(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (recorder_.count.load(std::memory_order_acquire) < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(recorder_.count.load(std::memory_order_acquire), count);
  }

  std::shared_ptr<AudioHardware> hardware_;
  Recorder recorder_;
  // Declared last so that it is destroyed first, while the recorder its callback writes to still
  // exists.
  std::unique_ptr<OutputUnit> unit_;
};

TEST_F(RenderClockTest, CallsBackEveryBufferAtTheDeviceCadence) {
  ASSERT_EQ(unit_->start(), kStatusOk);
  waitForCallbacks(60);
  unit_->stop();
  const int count = std::min(recorder_.count.load(), kMaxRecorded);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(recorder_.frames[i], 512u);
    ASSERT_EQ(recorder_.sampleTimes[i], 512.0 * i);
  }
  // Absolute deadlines keep the average on the device's clock even when a
  // loaded machine wakes the thread late now and then.
  const double expectedNs = 512.0 / 48000.0 * 1e9;
  // There is one interval fewer than there are stamps. The expected period is about 10.67 ms, so
  // the average may lie between 8 and 13.3 ms.
  const double averageNs =
      static_cast<double>(recorder_.hostTimes[count - 1] - recorder_.hostTimes[0]) / (count - 1);
  EXPECT_NEAR(averageNs, expectedNs, expectedNs * 0.25);
}

TEST_F(RenderClockTest, ALateCallbackDoesNotMoveTheSchedule) {
  ASSERT_EQ(unit_->start(), kStatusOk);
  waitForCallbacks(5);
  // 40 ms is longer than three periods, so the delay stands out as the longest gap, while the
  // sample times must still advance by 512 without a jump.
  hardware_->delayCallbacks(40ms, 1);
  waitForCallbacks(30);
  unit_->stop();
  std::uint64_t longest = 0;
  for (int i = 1; i < 30; ++i) {
    longest = std::max(longest, recorder_.hostTimes[i] - recorder_.hostTimes[i - 1]);
  }
  EXPECT_GE(longest, 40'000'000u);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(recorder_.sampleTimes[i], 512.0 * i);
}

TEST_F(RenderClockTest, StopNeverReturnsWhileACallbackRuns) {
  ASSERT_EQ(unit_->start(), kStatusOk);
  waitForCallbacks(3);
  // Each callback now sleeps 30 ms between setting and clearing inside, which gives stop() time to
  // arrive in the middle of one.
  recorder_.slow.store(true);
  for (int round = 0; round < 5; ++round) {
    while (!recorder_.inside.load()) std::this_thread::yield();
    ASSERT_EQ(unit_->stop(), kStatusOk);
    EXPECT_FALSE(recorder_.inside.load());
    const int after = recorder_.count.load();
    // Longer than three periods, so a thread still running would have raised the count.
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(recorder_.count.load(), after);
    ASSERT_EQ(unit_->start(), kStatusOk);
  }
  unit_->stop();
}

TEST_F(RenderClockTest, ARateChangeChangesTheCadence) {
  hardware_->changeNominalRate(hardware_->deviceWithUID("if"), 96000.0);
  ASSERT_EQ(unit_->start(), kStatusOk);
  waitForCallbacks(40);
  unit_->stop();
  const int count = std::min(recorder_.count.load(), kMaxRecorded);
  // Half the period at 48 kHz, about 5.33 ms; the old 10.67 ms falls well outside the 25 percent
  // margin.
  const double expectedNs = 512.0 / 96000.0 * 1e9;
  const double averageNs =
      static_cast<double>(recorder_.hostTimes[count - 1] - recorder_.hostTimes[0]) / (count - 1);
  EXPECT_NEAR(averageNs, expectedNs, expectedNs * 0.25);
}

}  // namespace
}  // namespace zx4::platform
