/*
 * Drives the simulated audio hardware through its property calls, where an object ID and an
 * address (selector, with an optional scope) pick the value and a status tells how the call went.
 * The fixture gives each of its tests a fresh AudioHardware with three physical devices; one
 * further test builds its own set with an aggregate already in it. Tests that expect notices
 * register a listener, change the device and wait for the listener to run before they read state
 * back, because a notice may arrive on another thread.
 */
#include "platform/audio_hardware.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/simulated_machine.hpp"

namespace zx4::platform {
namespace {

using namespace std::chrono_literals;
using test::physicalDevice;

class AudioHardwareTest : public ::testing::Test {
 protected:
  // The numbers after the UID are input channels, output channels and clock domain, so the
  // microphone has 4 inputs, no outputs and domain 5. The tests rely on these values and on the
  // order of the devices, which is the order the system object must list them in.
  AudioHardwareTest()
      : hardware_(std::make_shared<AudioHardware>(test::machineOf({physicalDevice("Mic X", "mic", 4, 0, 5),
                                                                  physicalDevice("Speakers", "spk", 0, 2, 6),
                                                                  physicalDevice("Both", "both", 2, 2, 7)}))) {
    mic_ = hardware_->deviceWithUID("mic");
    speakers_ = hardware_->deviceWithUID("spk");
  }

  std::shared_ptr<AudioHardware> hardware_;
  ObjectID mic_ = 0;
  ObjectID speakers_ = 0;
};

// Waits for a notification count, without a timed assertion on speed.
struct Counter {
  // Guards calls, so a test that reads the count directly has to hold it too.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;

  void bump() {
    std::lock_guard lock(mutex);
    ++calls;
    changed.notify_all();
  }
  // True once at least the expected number of calls has come in, even if they came before the wait
  // began; false after ten seconds. The count is never reset, so a test waits for 1, then for 2.
  bool waitFor(int expected) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return calls >= expected; });
  }
};

TEST_F(AudioHardwareTest, SystemObjectListsDevicesAndDefaults) {
  const auto ids = hardware_->read<std::vector<std::uint32_t>>(kSystemObject, {Selector::devices});
  ASSERT_TRUE(ids.succeeded());
  EXPECT_EQ(*ids.value, (std::vector<std::uint32_t>{mic_, speakers_, hardware_->deviceWithUID("both")}));
  std::uint32_t size = 0;
  EXPECT_EQ(hardware_->getPropertyDataSize(kSystemObject, {Selector::devices}, size), kStatusOk);
  // Sizes are in bytes: three device IDs of 4 bytes each.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(hardware_->read<std::uint32_t>(kSystemObject, {Selector::defaultInputDevice}).value, mic_);
  EXPECT_EQ(hardware_->read<std::uint32_t>(kSystemObject, {Selector::defaultOutputDevice}).value, speakers_);
}

TEST_F(AudioHardwareTest, DevicePropertiesAnswerWithStatuses) {
  EXPECT_EQ(hardware_->read<std::string>(mic_, {Selector::name}).value, "Mic X");
  EXPECT_EQ(hardware_->read<std::uint32_t>(mic_, {Selector::clockDomain}).value, 5u);
  // The configuration holds one entry per buffer, so four channels in a single buffer read as {4},
  // not as four entries.
  EXPECT_EQ(hardware_->read<StreamConfiguration>(mic_, {Selector::streamConfiguration, Scope::input})
                .value->bufferChannels,
            std::vector<std::uint32_t>{4});
  // The statuses tell three failures apart: an object that does not exist, a property this device
  // lacks, and below, a property it has but read as a type of the wrong size.
  EXPECT_EQ(hardware_->read<std::string>(999, {Selector::name}).status, HardwareStatus::badObject);
  EXPECT_EQ(hardware_->read<std::string>(mic_, {Selector::fullSubDeviceList}).status,
            HardwareStatus::unknownProperty);
  EXPECT_EQ(hardware_->read<std::uint32_t>(mic_, {Selector::name}).status, HardwareStatus::badPropertySize);
  EXPECT_FALSE(hardware_->hasProperty(mic_, {Selector::composition}));
}

TEST_F(AudioHardwareTest, RateAndBufferWritesStayWithinWhatTheDeviceOffers) {
  EXPECT_EQ(hardware_->setPropertyData(mic_, {Selector::nominalSampleRate}, 96000.0), kStatusOk);
  EXPECT_EQ(hardware_->read<double>(mic_, {Selector::nominalSampleRate}).value, 96000.0);
  EXPECT_EQ(hardware_->setPropertyData(mic_, {Selector::nominalSampleRate}, 22050.0),
            HardwareStatus::unsupportedFormat);
  // NaN compares false with everything, so a check that only rejects rates below or above a range
  // would let it through.
  EXPECT_EQ(hardware_->setPropertyData(mic_, {Selector::nominalSampleRate}, std::nan("")),
            HardwareStatus::unsupportedFormat);
  EXPECT_EQ(hardware_->setPropertyData(mic_, {Selector::bufferFrameSize}, std::uint32_t{128}), kStatusOk);
  // A buffer size out of range is refused with a different status from an unsupported rate, and a
  // write to a read-only property such as the name shares it.
  EXPECT_EQ(hardware_->setPropertyData(mic_, {Selector::bufferFrameSize}, std::uint32_t{8192}),
            HardwareStatus::illegalOperation);
  EXPECT_EQ(hardware_->setPropertyData(mic_, {Selector::name}, std::string("x")),
            HardwareStatus::illegalOperation);
}

TEST_F(AudioHardwareTest, FaultsFailTheCallsTheyName) {
  // The last field is how many calls the fault lasts: the first read gets -50 and the second
  // succeeds.
  hardware_->injectFault(PropertyFault{mic_, Selector::manufacturer, {}, PropertyOperation::get, -50, 1});
  EXPECT_EQ(hardware_->read<std::string>(mic_, {Selector::manufacturer}).status, -50);
  EXPECT_TRUE(hardware_->read<std::string>(mic_, {Selector::manufacturer}).succeeded());  // used up

  // With kUnknownObject the fault applies to whichever object is asked, here the speakers. A get
  // that fails with kStatusOk reports success but delivers no value, so callers must check the
  // value as well as the status.
  hardware_->injectFault(PropertyFault{kUnknownObject, Selector::deviceUID, {}, PropertyOperation::get, kStatusOk});
  const auto empty = hardware_->read<std::string>(speakers_, {Selector::deviceUID});
  EXPECT_EQ(empty.status, kStatusOk);
  EXPECT_FALSE(empty.value.has_value());

  hardware_->overrideProperty(mic_, {Selector::clockDomain}, std::uint32_t{77});
  EXPECT_EQ(hardware_->read<std::uint32_t>(mic_, {Selector::clockDomain}).value, 77u);
  // Clearing the faults drops overridden properties too, which brings back the device's own domain
  // 5.
  hardware_->clearFaults();
  EXPECT_EQ(hardware_->read<std::uint32_t>(mic_, {Selector::clockDomain}).value, 5u);
}

TEST_F(AudioHardwareTest, AggregateTakesTheChannelsOfItsSubDevicesInOrder) {
  // The speakers come first while the microphone is the main sub-device. That separates the two
  // rules: the sub-device list follows the order given here, and the clock domain follows the main
  // one (5, not the speakers' 6).
  PlistDictionary output{{AggregateKey::uid, "spk"}, {AggregateKey::driftCompensation, 1}};
  PlistDictionary input{{AggregateKey::uid, "mic"}};
  const PlistDictionary description{{AggregateKey::uid, "agg-1"},
                                    {AggregateKey::name, "Bridge"},
                                    {AggregateKey::isPrivate, true},
                                    {AggregateKey::subDevices, PlistArray{output, input}},
                                    {AggregateKey::mainSubDevice, "mic"}};
  ObjectID aggregate = 0;
  ASSERT_EQ(hardware_->createAggregateDevice(description, aggregate), kStatusOk);
  EXPECT_EQ(hardware_->read<std::uint32_t>(aggregate, {Selector::transportType}).value,
            TransportType::aggregate);
  EXPECT_EQ(hardware_->read<std::uint32_t>(aggregate, {Selector::clockDomain}).value, 5u);  // the master's
  EXPECT_EQ(hardware_->read<StreamConfiguration>(aggregate, {Selector::streamConfiguration, Scope::output})
                .value->bufferChannels,
            std::vector<std::uint32_t>{2});
  EXPECT_EQ(hardware_->read<std::vector<std::string>>(aggregate, {Selector::fullSubDeviceList}).value,
            (std::vector<std::string>{"spk", "mic"}));
  EXPECT_EQ(hardware_->read<PlistDictionary>(aggregate, {Selector::composition}).value, description);
  std::uint32_t size = 0;
  hardware_->getPropertyDataSize(aggregate, {Selector::activeSubDeviceList}, size);
  // Two active sub-devices at 4 bytes per ID.
  EXPECT_EQ(size, 8u);
  ObjectID duplicate = 0;
  EXPECT_NE(hardware_->createAggregateDevice(description, duplicate), kStatusOk);  // UID taken

  EXPECT_EQ(hardware_->destroyAggregateDevice(aggregate), kStatusOk);
  EXPECT_EQ(hardware_->read<std::string>(aggregate, {Selector::name}).status, HardwareStatus::badObject);
  // Only aggregates can be destroyed; a physical device is refused.
  EXPECT_EQ(hardware_->destroyAggregateDevice(mic_), HardwareStatus::illegalOperation);
}

TEST(AudioHardwareSpec, AnAggregateDeclaredInTheSetTakesItsMembersChannels) {
  // The aggregate is declared with no channels of its own and ahead of its members, so its 4
  // inputs and 2 outputs can only come from devices that stand later in the set.
  auto aggregate = physicalDevice("Existing Bridge", "bridge", 0, 0, 5);
  aggregate.subDeviceUIDs = {"spk", "mic"};
  const auto hardware = std::make_shared<AudioHardware>(test::machineOf(
      {aggregate, physicalDevice("Mic X", "mic", 4, 0, 5), physicalDevice("Speakers", "spk", 0, 2, 6)}));
  const ObjectID bridge = hardware->deviceWithUID("bridge");
  ASSERT_NE(bridge, kUnknownObject);
  EXPECT_EQ(hardware->read<StreamConfiguration>(bridge, {Selector::streamConfiguration, Scope::input})
                .value->bufferChannels,
            std::vector<std::uint32_t>{4});
  EXPECT_EQ(hardware->read<StreamConfiguration>(bridge, {Selector::streamConfiguration, Scope::output})
                .value->bufferChannels,
            std::vector<std::uint32_t>{2});
}

TEST_F(AudioHardwareTest, ListenersHearChangesUntilRemoved) {
  Counter counter;
  // The same shared pointer goes to the add and the remove call. The lambda holds the counter by
  // reference, so the counter must outlive the registration.
  auto listener = std::make_shared<const PropertyListenerFunction>(
      [&](ObjectID, const std::vector<PropertyAddress>&) { counter.bump(); });
  ASSERT_EQ(hardware_->addPropertyListener(mic_, {Selector::nominalSampleRate}, listener), kStatusOk);
  hardware_->changeNominalRate(mic_, 44100.0);
  ASSERT_TRUE(counter.waitFor(1));
  hardware_->setPropertyData(mic_, {Selector::nominalSampleRate}, 96000.0);
  ASSERT_TRUE(counter.waitFor(2));
  hardware_->setPropertyData(mic_, {Selector::nominalSampleRate}, 96000.0);  // unchanged: no notice

  // The first removal takes the listener off; a second one finds nothing registered and says so.
  EXPECT_EQ(hardware_->removePropertyListener(mic_, {Selector::nominalSampleRate}, listener), kStatusOk);
  EXPECT_EQ(hardware_->removePropertyListener(mic_, {Selector::nominalSampleRate}, listener),
            HardwareStatus::illegalOperation);
  // This differs from the current 96000, so a listener still registered would be called.
  hardware_->changeNominalRate(mic_, 48000.0);
  // Nothing signals that a notice did not come, so the test allows time for a stray one. The count
  // of 2 then covers both the unchanged write and this change after removal.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(counter.mutex);
  EXPECT_EQ(counter.calls, 2);
}

TEST_F(AudioHardwareTest, DeathAndRemovalAreAnnouncedAndRemovedDevicesAnswerBadObject) {
  Counter alive;
  auto listener = std::make_shared<const PropertyListenerFunction>(
      [&](ObjectID, const std::vector<PropertyAddress>&) { alive.bump(); });
  hardware_->addPropertyListener(mic_, {Selector::deviceIsAlive}, listener);
  // A dead device keeps its ID and still answers reads, with alive at 0. Only removal makes the ID
  // invalid.
  hardware_->killDevice(mic_);
  ASSERT_TRUE(alive.waitFor(1));
  EXPECT_EQ(hardware_->read<std::uint32_t>(mic_, {Selector::deviceIsAlive}).value, 0u);

  hardware_->removeDevice(mic_);
  // The object is gone, so the status is badObject, not the illegalOperation that a live device
  // gives for an unknown listener. Its listeners went with it.
  EXPECT_EQ(hardware_->removePropertyListener(mic_, {Selector::deviceIsAlive}, listener),
            HardwareStatus::badObject);
  EXPECT_EQ(hardware_->listenerCount(mic_), 0u);
  // The default input becomes 0 and does not move on to "Both", which also has inputs.
  EXPECT_EQ(hardware_->read<std::uint32_t>(kSystemObject, {Selector::defaultInputDevice}).value, 0u);
}

TEST_F(AudioHardwareTest, RemovalWaitsForADeliveryInProgress) {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  // The listener writes to locals of this test, so a removal that returned while it was still
  // running could leave it using destroyed variables.
  auto listener = std::make_shared<const PropertyListenerFunction>(
      [&](ObjectID, const std::vector<PropertyAddress>&) {
        inside.store(true);
        std::this_thread::sleep_for(100ms);
        finished.store(true);
      });
  hardware_->addPropertyListener(mic_, {Selector::processorOverload}, listener);
  hardware_->signalProcessorOverload(mic_);
  while (!inside.load()) std::this_thread::yield();
  // Called only once the listener is known to be inside its 100 ms sleep; finished can be true
  // right after only if the delivery has ended.
  hardware_->removePropertyListener(mic_, {Selector::processorOverload}, listener);
  EXPECT_TRUE(finished.load());
}

TEST_F(AudioHardwareTest, ALostSubDeviceLeavesTheActiveList) {
  ObjectID aggregate = 0;
  // A UID and a sub-device list are enough here; no name or main sub-device is given.
  hardware_->createAggregateDevice(
      {{AggregateKey::uid, "agg"},
       {AggregateKey::subDevices, PlistArray{PlistDictionary{{AggregateKey::uid, "spk"}},
                                             PlistDictionary{{AggregateKey::uid, "mic"}}}}},
      aggregate);
  Counter changes;
  auto listener = std::make_shared<const PropertyListenerFunction>(
      [&](ObjectID, const std::vector<PropertyAddress>&) { changes.bump(); });
  hardware_->addPropertyListener(aggregate, {Selector::activeSubDeviceList}, listener);
  hardware_->loseSubDevice(aggregate, "spk");
  ASSERT_TRUE(changes.waitFor(1));
  EXPECT_EQ(hardware_->read<std::vector<std::uint32_t>>(aggregate, {Selector::activeSubDeviceList}).value,
            std::vector<std::uint32_t>{mic_});
  hardware_->killDevice(mic_);  // a dying sub-device leaves it too
  ASSERT_TRUE(changes.waitFor(2));
  // With both members gone the aggregate still exists and answers with an empty list, not with an
  // error.
  EXPECT_TRUE(hardware_->read<std::vector<std::uint32_t>>(aggregate, {Selector::activeSubDeviceList})
                  .value->empty());
}

}  // namespace
}  // namespace zx4::platform
