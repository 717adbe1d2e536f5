/*
 * Drives an output unit on a simulated machine through its life: find the component, create an
 * instance, set properties, initialise, start, render, stop. The fixture's render callback pulls
 * captured input through the unit and plays it back, so known input signals can be recognised in
 * the device's output history. Under the manual clock cycles run only when a test asks for them,
 * which makes counts and sample times exact; one test goes over to the real-time clock. The last
 * tests feed frame times straight to the counter that extends them past 32 bits.
 */
#include "platform/output_unit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <future>
#include <thread>

#include "platform/audio_component.hpp"
#include "platform/simulated_machine.hpp"

// Sanitizers bring their own allocator, which must not be replaced.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZX4_COUNTS_ALLOCATIONS 0
#else
#define ZX4_COUNTS_ALLOCATIONS 1
#endif

namespace {
// Counts the allocations of the thread that asks for it.
thread_local bool countingAllocations = false;
std::atomic<int> allocations{0};
}  // namespace

#if ZX4_COUNTS_ALLOCATIONS
// Replaces the allocator of the whole test program, but counts only for a thread that has set its
// flag. A request for zero bytes becomes one byte, because malloc(0) may return null, which would
// be taken for lack of memory here.
void* operator new(std::size_t size) {
  if (countingAllocations) allocations.fetch_add(1);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace zx4::platform {
namespace {

using test::physicalDevice;

// The sizes stay at 4 bytes whatever the channel count, because each channel has a buffer of its
// own.
StreamDescription floatFormat(std::uint32_t channels, double rate = 48000.0) {
  return {rate, kFormatLinearPCM, 0x29, 4, 1, 4, channels, 32, 0};
}

// What the test callback does: pull the two inputs and play them on the two
// outputs, the second one inverted.
struct Loopback {
  InputRenderer* unit = nullptr;
  // Room for 4096 frames a channel. render() relies on the device's buffer being no larger; the
  // fixture's is 256.
  float left[4096] = {};
  float right[4096] = {};
  ChannelBuffer buffers[2] = {};
  // Points into this same object, so a Loopback must stay where it was built.
  BufferList input{2, buffers};
  Status lastStatus = kStatusOk;
  std::atomic<int> callbacks{0};
  std::atomic<bool> block{false};
  std::atomic<bool> inside{false};

  static Status render(void* context, RenderFlags* flags, const TimeStamp* timeStamp,
                       std::uint32_t, std::uint32_t frames, BufferList* output) {
    auto* self = static_cast<Loopback*>(context);
    // Set before the wait on block, so a test that sees inside knows the callback is being held.
    self->inside.store(true);
    while (self->block.load()) std::this_thread::yield();
    // Sizes are in bytes and follow each cycle's frame count: 256 frames make 1024 bytes.
    self->buffers[0] = {1, frames * 4, self->left};
    self->buffers[1] = {1, frames * 4, self->right};
    self->lastStatus = renderInput(self->unit, flags, timeStamp, 1, frames, &self->input);
    for (std::uint32_t i = 0; i < frames; ++i) {
      output->buffers[0].data[i] = self->left[i];
      output->buffers[1].data[i] = -self->right[i];
    }
    self->callbacks.fetch_add(1);
    self->inside.store(false);
    // Succeeds even if the pull failed, so an input error shows in lastStatus alone.
    return kStatusOk;
  }
};

class OutputUnitTest : public ::testing::Test {
 protected:
  OutputUnitTest() : hardware_(std::make_shared<AudioHardware>(machine())) {
    device_ = hardware_->deviceWithUID("both");
    hardware_->setClockMode(ClockMode::manual);
    hardware_->setInputSignal(device_, 0, SignalSpec::ramp());
    hardware_->setInputSignal(device_, 1, SignalSpec::sine(0.5f, 1000.0));
    hardware_->keepOutputHistory(device_, kKeptFrames);
  }

  static constexpr std::uint32_t kKeptFrames = 768;  // three buffers

  // "Other" is the default output, so a unit meant to run on "Both" has to be given that device.
  static DeviceSetSpec machine() {
    auto both = physicalDevice("Both", "both", 2, 2);
    both.bufferSize = 256;
    return test::machineOf({physicalDevice("Other", "other", 0, 2), both});
  }

  // The unit comes back uninitialised, while its device can still be chosen.
  std::unique_ptr<OutputUnit> newUnit() {
    const ComponentDescription wanted{ComponentCode::outputType, ComponentCode::halOutputSubType,
                                      ComponentCode::systemManufacturer, 0, 0};
    std::unique_ptr<OutputUnit> unit;
    EXPECT_EQ(newComponentInstance(hardware_, findNextComponent(*hardware_, nullptr, wanted), unit), kStatusOk);
    return unit;
  }

  // The order matters: the callback needs its unit before the first cycle, and the device can't be
  // changed after initialize(). Element 1 is the input side, whose output scope is the format the
  // callback pulls; element 0 is the output side, whose input scope is the format it fills.
  std::unique_ptr<OutputUnit> startedUnit() {
    auto unit = newUnit();
    loopback_.unit = unit->inputRenderer();
    EXPECT_EQ(unit->setProperty(UnitProperty::enableIO, UnitScope::input, 1, std::uint32_t{1}), kStatusOk);
    EXPECT_EQ(unit->setProperty(UnitProperty::currentDevice, UnitScope::global, 0, device_), kStatusOk);
    EXPECT_EQ(unit->setProperty(UnitProperty::streamFormat, UnitScope::output, 1, floatFormat(2)), kStatusOk);
    EXPECT_EQ(unit->setProperty(UnitProperty::streamFormat, UnitScope::input, 0, floatFormat(2)), kStatusOk);
    EXPECT_EQ(unit->setProperty(UnitProperty::setRenderCallback, UnitScope::input, 0,
                                RenderCallbackStruct{&Loopback::render, &loopback_}),
              kStatusOk);
    EXPECT_EQ(unit->initialize(), kStatusOk);
    EXPECT_EQ(unit->start(), kStatusOk);
    return unit;
  }

  std::shared_ptr<AudioHardware> hardware_;
  ObjectID device_ = 0;
  // Units hold a pointer to it. They are locals of the test bodies, so they are gone before the
  // fixture's members.
  Loopback loopback_;
};

TEST_F(OutputUnitTest, EachStepRendersOneBufferOfCapturedInputToTheDevice) {
  auto unit = startedUnit();
  EXPECT_EQ(hardware_->renderBuffers(3), 3u);
  EXPECT_EQ(unit->sampleTime(), 768u);
  EXPECT_EQ(loopback_.lastStatus, kStatusOk);
  const auto played = hardware_->recentOutput(device_, 0, 768);
  ASSERT_EQ(played.size(), 768u);
  for (std::uint32_t frame = 0; frame < played.size(); ++frame) {
    ASSERT_EQ(rampFrame(played[frame]), frame);  // nothing lost, nothing repeated
  }
  // The last 48 of 768 frames start at frame 720, which is 15 whole periods of 48 frames, so the
  // sine begins at phase zero here.
  const auto inverted = hardware_->recentOutput(device_, 1, 48);
  EXPECT_NEAR(inverted[12], -0.5f, 1e-5);  // 720 + 12 frames: a quarter period of 1 kHz
  EXPECT_TRUE(hardware_->recentOutput(hardware_->deviceWithUID("other"), 0, 10).empty());
}

// Five buffers are 1280 frames and the request is for 3072, yet only the 768 kept ones come back.
// An unknown device ID is refused.
TEST_F(OutputUnitTest, OutputHistoryHoldsOnlyWhatWasAskedFor) {
  auto unit = startedUnit();
  EXPECT_EQ(hardware_->renderBuffers(5), 5u);
  EXPECT_EQ(hardware_->recentOutput(device_, 0, 4 * kKeptFrames).size(), kKeptFrames);
  EXPECT_FALSE(hardware_->keepOutputHistory(9999, kKeptFrames));
}

TEST_F(OutputUnitTest, ARenderCycleAllocatesNothing) {
  if (!ZX4_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are counted outside sanitizer builds";
  auto unit = startedUnit();
  // Raised after the unit has started, so its set-up isn't counted. The flag belongs to this
  // thread, which is also the one that asks for each cycle.
  countingAllocations = true;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(unit->renderNextBuffer());
  countingAllocations = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(loopback_.lastStatus, kStatusOk);
}

TEST_F(OutputUnitTest, DisposingStopsTheUnitEvenWhenStopIsMadeToFail) {
  // Callbacks now come without the test stepping them, so disposal has something to end.
  hardware_->setClockMode(ClockMode::realTime);
  auto unit = startedUnit();
  while (loopback_.callbacks.load() < 2) std::this_thread::yield();
  hardware_->injectFault(UnitFault{UnitCall::stop, {}, {}, {}, -1, -1});
  EXPECT_EQ(unit->stop(), -1);
  EXPECT_TRUE(unit->isRunning());
  unit.reset();
  const int after = loopback_.callbacks.load();
  // At 48 kHz a buffer of 256 frames lasts about 5.3 ms, so 30 ms would show several more
  // callbacks if the unit still ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(loopback_.callbacks.load(), after);
}

TEST_F(OutputUnitTest, InjectedRenderErrorsReachTheCallbackThenStop) {
  auto unit = startedUnit();
  // One render fails: the first cycle's pull sees the error and the second is normal again.
  hardware_->failInputRenders(-10863, 1);
  hardware_->renderBuffers(1);
  EXPECT_EQ(loopback_.lastStatus, -10863);
  hardware_->renderBuffers(1);
  EXPECT_EQ(loopback_.lastStatus, kStatusOk);
}

TEST_F(OutputUnitTest, ADeadDeviceStopsCallingBack) {
  auto unit = startedUnit();
  hardware_->renderBuffers(2);
  hardware_->killDevice(device_);
  // No buffer is rendered and the callback count stays at 2. Stopping and uninitialising still
  // succeed; the dead device is reported when the unit is initialised again.
  EXPECT_EQ(hardware_->renderBuffers(2), 0u);
  EXPECT_EQ(loopback_.callbacks.load(), 2);
  EXPECT_EQ(unit->stop(), kStatusOk);
  EXPECT_EQ(unit->uninitialize(), kStatusOk);
  EXPECT_EQ(unit->initialize(), HardwareStatus::badDevice);
}

TEST_F(OutputUnitTest, StopWaitsForACallbackInProgressOnAnotherThread) {
  auto unit = startedUnit();
  loopback_.block.store(true);
  // The manual clock renders on the calling thread, so the step needs a thread of its own to be
  // held inside the callback.
  auto stepping = std::async(std::launch::async, [&] { return hardware_->renderBuffers(1); });
  while (!loopback_.inside.load()) std::this_thread::yield();
  auto stopping = std::async(std::launch::async, [&] { return unit->stop(); });
  // A timeout is the wanted result: stop() is still waiting for the held callback.
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  loopback_.block.store(false);
  EXPECT_EQ(stopping.get(), kStatusOk);
  EXPECT_FALSE(loopback_.inside.load());
  // The buffer in progress when stop() was called is finished and counted; the next step renders
  // none.
  EXPECT_EQ(stepping.get(), 1u);
  EXPECT_EQ(hardware_->renderBuffers(1), 0u);
}

TEST_F(OutputUnitTest, PropertiesAreCheckedAndFixedOnceInitialised) {
  auto unit = newUnit();
  EXPECT_EQ(unit->currentDevice(), hardware_->deviceWithUID("other"));  // the default output
  auto interleaved = floatFormat(2);
  // Clears the 0x20 bit that floatFormat() sets, which the unit refuses.
  interleaved.formatFlags = 0x9;
  EXPECT_EQ(unit->setProperty(UnitProperty::streamFormat, UnitScope::output, 1, interleaved),
            UnitStatus::formatNotSupported);
  EXPECT_EQ(unit->setProperty(UnitProperty::streamFormat, UnitScope::global, 3, floatFormat(2)),
            UnitStatus::invalidElement);
  EXPECT_EQ(unit->setProperty(UnitProperty::currentDevice, UnitScope::global, 0, std::uint32_t{999}),
            UnitStatus::invalidPropertyValue);
  EXPECT_EQ(unit->start(), UnitStatus::uninitialized);
  ASSERT_EQ(unit->initialize(), kStatusOk);
  EXPECT_EQ(unit->setProperty(UnitProperty::currentDevice, UnitScope::global, 0, device_),
            UnitStatus::initialized);
}

TEST_F(OutputUnitTest, InputRendersOnlyInsideACallbackWithInputEnabled) {
  auto unit = newUnit();
  unit->setProperty(UnitProperty::currentDevice, UnitScope::global, 0, device_);
  unit->setProperty(UnitProperty::setRenderCallback, UnitScope::input, 0,
                    RenderCallbackStruct{&Loopback::render, &loopback_});
  loopback_.unit = unit->inputRenderer();
  unit->initialize();
  unit->start();
  hardware_->renderBuffers(1);
  // Unlike startedUnit(), nothing enabled input here, so the callback runs but its pull is turned
  // down.
  EXPECT_EQ(loopback_.lastStatus, UnitStatus::noConnection);
  float sample = 0.0f;
  ChannelBuffer buffer{1, 4, &sample};
  BufferList list{1, &buffer};
  EXPECT_EQ(renderInput(unit->inputRenderer(), nullptr, nullptr, 1, 1, &list),
            UnitStatus::noConnection);
}

TEST_F(OutputUnitTest, InjectedUnitFaultsFailTheirCalls) {
  UnitFault lookup;
  lookup.call = UnitCall::findComponent;
  // Good for one call, so the lookup in newUnit() further down works again.
  lookup.remaining = 1;
  hardware_->injectFault(lookup);
  EXPECT_EQ(findNextComponent(*hardware_, nullptr,
                              {ComponentCode::outputType, ComponentCode::halOutputSubType,
                               ComponentCode::systemManufacturer, 0, 0}),
            nullptr);
  hardware_->injectFault(UnitFault{UnitCall::newInstance, {}, {}, {}, kStatusOk, 1});
  std::unique_ptr<OutputUnit> unit;
  EXPECT_EQ(newComponentInstance(hardware_, findNextComponent(*hardware_, nullptr, {}), unit), kStatusOk);
  EXPECT_EQ(unit, nullptr);  // success without an instance
  // The first matching call uses this fault up: it fails with the given status, and the format for
  // the other side is accepted.
  hardware_->injectFault(UnitFault{UnitCall::setProperty, UnitProperty::streamFormat,
                                   UnitScope::output, 1, -10868, 1});
  unit = newUnit();
  EXPECT_EQ(unit->setProperty(UnitProperty::streamFormat, UnitScope::output, 1, floatFormat(2)), -10868);
  EXPECT_EQ(unit->setProperty(UnitProperty::streamFormat, UnitScope::input, 0, floatFormat(2)), kStatusOk);
  hardware_->injectFault(UnitFault{UnitCall::initialize, {}, {}, {}, -66, 1});
  EXPECT_EQ(unit->initialize(), -66);
}

// A server's frame time wraps at 2^32 frames; the unit's sample time goes on.
TEST(ServerFrameTimeTest, CarriesTheServerFrameTimeOnAcrossItsWrap) {
  ServerFrameTime time;
  EXPECT_EQ(time.advance(0xFFFFFF00u, 256), 0xFFFFFF00u);
  // 0xFFFFFF00 + 256 is 2^32, which the server shows as 0; the result carries on at 0x100000000
  // instead of falling back.
  EXPECT_EQ(time.advance(0x00000000u, 256), 0x100000000u);
  EXPECT_EQ(time.advance(0x00000100u, 256), 0x100000100u);
  time.reset();
  // After a reset the server's time is taken as it is, without the earlier wrap.
  EXPECT_EQ(time.advance(512, 256), 512u);
}

// A frame time that stands still (a driver that never moves its position)
// tells nothing: each cycle follows on from the frames of the one before.
TEST(ServerFrameTimeTest, AFrameTimeThatStandsStillIsNoGap) {
  ServerFrameTime time;
  EXPECT_EQ(time.advance(0, 1024), 0u);
  EXPECT_EQ(time.advance(0, 1024), 1024u);
  // The step is the length of the cycle before, not of this one: 1024 + 1024 = 2048, and only the
  // next call adds 256, giving 2304.
  EXPECT_EQ(time.advance(0, 256), 2048u);
  EXPECT_EQ(time.advance(0, 256), 2304u);
}

}  // namespace
}  // namespace zx4::platform
