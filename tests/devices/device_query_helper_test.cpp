#include "devices/device_query_helper.hpp"

#include <gtest/gtest.h>

#include "devices/audio_device_enumerator.hpp"
#include "platform/simulated_machine.hpp"

namespace zx4 {
namespace {

namespace Scope = platform::Scope;
using test::physicalDevice;

class DeviceQueryHelperTest : public ::testing::Test {
 protected:
  DeviceQueryHelperTest() : hardware_(machine()) {
    named_ = hardware_->deviceWithUID("named");
    nameless_ = hardware_->deviceWithUID("nameless");
  }

  static platform::DeviceSetSpec machine() {
    auto named = physicalDevice("Interface", "named", 4, 2);
    named.inputStreams = {2, 1, 1};
    named.inputChannelNames = {"Vox", "", "Guitar", ""};
    auto nameless = physicalDevice("", "nameless", 0, 2);
    auto set = test::machineOf({named, nameless});
    set.defaultInputUID = "";
    return set;
  }

  platform::ScopedAudioHardware hardware_;
  std::uint32_t named_ = 0;
  std::uint32_t nameless_ = 0;
};

TEST_F(DeviceQueryHelperTest, ChannelCountsAddUpTheStreams) {
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(named_, Scope::input), 4u);
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(nameless_, Scope::input), 0u);
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(999, Scope::output), 0u);
  hardware_->injectFault(platform::PropertyFault{named_, platform::Selector::streamConfiguration, {},
                                                 platform::PropertyOperation::get, -1});
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(named_, Scope::input), 0u);
}

TEST_F(DeviceQueryHelperTest, AnEmptyNameIsAbsentWhileTheListingKeepsIt) {
  EXPECT_EQ(DeviceQueryHelper::getDeviceName(named_), "Interface");
  EXPECT_EQ(DeviceQueryHelper::getDeviceName(nameless_), std::nullopt);
  EXPECT_EQ(AudioDeviceEnumerator().listAllDevices().at(1).name, "");
}

TEST_F(DeviceQueryHelperTest, ChannelNamesHoldOnlyTheNamedChannels) {
  EXPECT_EQ(DeviceQueryHelper::getAllChannelNames(named_, Scope::input, 4),
            (std::map<std::uint32_t, std::string>{{0, "Vox"}, {2, "Guitar"}}));
  EXPECT_TRUE(DeviceQueryHelper::getAllChannelNames(named_, Scope::input, 0).empty());
}

TEST_F(DeviceQueryHelperTest, LooksUpUIDsAndDefaults) {
  EXPECT_EQ(DeviceQueryHelper::findDeviceByUID("nameless"), nameless_);
  EXPECT_EQ(DeviceQueryHelper::findDeviceByUID("gone"), std::nullopt);
  EXPECT_EQ(DeviceQueryHelper::getDeviceUID(named_), "named");
  EXPECT_EQ(DeviceQueryHelper::getDefaultDevice(platform::Selector::defaultOutputDevice), named_);
  EXPECT_EQ(DeviceQueryHelper::getDefaultDevice(platform::Selector::defaultInputDevice), std::nullopt);
}

TEST_F(DeviceQueryHelperTest, AggregateQueriesAnswerNothingForPhysicalDevices) {
  EXPECT_EQ(DeviceQueryHelper::getAggregateSubDeviceUIDs(named_), std::nullopt);
  EXPECT_EQ(DeviceQueryHelper::getActiveSubDeviceCount(named_), std::nullopt);
  EXPECT_EQ(DeviceQueryHelper::getAggregateComposition(named_), std::nullopt);
  std::uint32_t aggregate = 0;
  hardware_->createAggregateDevice(
      {{platform::AggregateKey::uid, "agg"},
       {platform::AggregateKey::subDevices,
        platform::PlistArray{platform::PlistDictionary{{platform::AggregateKey::uid, "nameless"}},
                             platform::PlistDictionary{{platform::AggregateKey::uid, "named"}}}}},
      aggregate);
  EXPECT_EQ(DeviceQueryHelper::getAggregateSubDeviceUIDs(aggregate),
            (std::vector<std::string>{"nameless", "named"}));
  EXPECT_EQ(DeviceQueryHelper::getActiveSubDeviceCount(aggregate), 2);
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(aggregate, Scope::output), 4u);
}

}  // namespace
}  // namespace zx4
