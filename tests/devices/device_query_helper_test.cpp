/*
 * Checks DeviceQueryHelper's queries against a simulated machine of two physical devices instead
 * of real hardware. The fixture builds the machine, then resolves each device's id from its UID,
 * and the tests pass those ids to the queries. The expected answers show how absence is reported:
 * 0 for channel counts, an empty map for channel names, and nullopt for device names, UID
 * searches, defaults and aggregate queries.
 */
#include "devices/device_query_helper.hpp"

#include <gtest/gtest.h>

#include "devices/audio_device_enumerator.hpp"
#include "platform/simulated_machine.hpp"

namespace zx4 {
namespace {

namespace Scope = platform::Scope;
using test::physicalDevice;

// Each test gets a fresh fixture, so a fault or an aggregate device added to hardware_ in one test
// does not reach the next.
class DeviceQueryHelperTest : public ::testing::Test {
 protected:
  DeviceQueryHelperTest() : hardware_(std::make_shared<platform::AudioHardware>(machine())) {
    named_ = hardware_->deviceWithUID("named");
    nameless_ = hardware_->deviceWithUID("nameless");
  }

  static platform::DeviceSetSpec machine() {
    auto named = physicalDevice("Interface", "named", 4, 2);
    named.inputStreams = {2, 1, 1};
    // The names line up with channels 0 to 3, the 2 + 1 + 1 channels of the three input streams.
    named.inputChannelNames = {"Vox", "", "Guitar", ""};
    auto nameless = physicalDevice("", "nameless", 0, 2);
    auto set = test::machineOf({named, nameless});
    set.defaultInputUID = "";
    return set;
  }

  std::shared_ptr<platform::AudioHardware> hardware_;
  std::uint32_t named_ = 0;
  std::uint32_t nameless_ = 0;
};

TEST_F(DeviceQueryHelperTest, ChannelCountsAddUpTheStreams) {
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(*hardware_, named_, Scope::input), 4u);
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(*hardware_, nameless_, Scope::input), 0u);
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(*hardware_, 999, Scope::output), 0u);
  // The same query gave 4 before this fault; with the stream configuration unreadable it gives 0,
  // so a failed read looks like a device without channels.
  hardware_->injectFault(platform::PropertyFault{named_, platform::Selector::streamConfiguration, {},
                                                 platform::PropertyOperation::get, -1});
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(*hardware_, named_, Scope::input), 0u);
}

TEST_F(DeviceQueryHelperTest, AnEmptyNameIsAbsentWhileTheListingKeepsIt) {
  EXPECT_EQ(DeviceQueryHelper::getDeviceName(*hardware_, named_), "Interface");
  EXPECT_EQ(DeviceQueryHelper::getDeviceName(*hardware_, nameless_), std::nullopt);
  // Position 1 is the nameless device because the listing follows the order given to machineOf.
  EXPECT_EQ(AudioDeviceEnumerator(*hardware_).listAllDevices().at(1).name, "");
}

TEST_F(DeviceQueryHelperTest, ChannelNamesHoldOnlyTheNamedChannels) {
  // Keys are zero-based channel numbers, with gaps at 1 and 3 rather than empty entries.
  EXPECT_EQ(DeviceQueryHelper::getAllChannelNames(*hardware_, named_, Scope::input, 4),
            (std::map<std::uint32_t, std::string>{{0, "Vox"}, {2, "Guitar"}}));
  EXPECT_TRUE(DeviceQueryHelper::getAllChannelNames(*hardware_, named_, Scope::input, 0).empty());
}

TEST_F(DeviceQueryHelperTest, LooksUpUIDsAndDefaults) {
  EXPECT_EQ(DeviceQueryHelper::findDeviceByUID(*hardware_, "nameless"), nameless_);
  EXPECT_EQ(DeviceQueryHelper::findDeviceByUID(*hardware_, "gone"), std::nullopt);
  EXPECT_EQ(DeviceQueryHelper::getDeviceUID(*hardware_, named_), "named");
  EXPECT_EQ(DeviceQueryHelper::getDefaultDevice(*hardware_, platform::Selector::defaultOutputDevice), named_);
  EXPECT_EQ(DeviceQueryHelper::getDefaultDevice(*hardware_, platform::Selector::defaultInputDevice), std::nullopt);
}

TEST_F(DeviceQueryHelperTest, AggregateQueriesAnswerNothingForPhysicalDevices) {
  EXPECT_EQ(DeviceQueryHelper::getAggregateSubDeviceUIDs(*hardware_, named_), std::nullopt);
  EXPECT_EQ(DeviceQueryHelper::getActiveSubDeviceCount(*hardware_, named_), std::nullopt);
  EXPECT_EQ(DeviceQueryHelper::getAggregateComposition(*hardware_, named_), std::nullopt);
  std::uint32_t aggregate = 0;
  hardware_->createAggregateDevice(
      {{platform::AggregateKey::uid, "agg"},
       {platform::AggregateKey::subDevices,
        platform::PlistArray{platform::PlistDictionary{{platform::AggregateKey::uid, "nameless"}},
                             platform::PlistDictionary{{platform::AggregateKey::uid, "named"}}}}},
      aggregate);
  // The sub-devices were listed with "nameless" first, the reverse of the machine's order, so this
  // shows that the composition's own order is kept.
  EXPECT_EQ(DeviceQueryHelper::getAggregateSubDeviceUIDs(*hardware_, aggregate),
            (std::vector<std::string>{"nameless", "named"}));
  EXPECT_EQ(DeviceQueryHelper::getActiveSubDeviceCount(*hardware_, aggregate), 2);
  // Two outputs from each sub-device: 2 + 2 = 4.
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(*hardware_, aggregate, Scope::output), 4u);
}

}  // namespace
}  // namespace zx4
