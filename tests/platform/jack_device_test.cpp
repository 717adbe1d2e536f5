// The JACK server as a device of the hardware layer, against a real JACK 2
// server (dummy driver) of each test's own: listed with its ports, rate,
// buffer size and clock while it runs, followed as it stops and comes back,
// its buffer size set through the server, and an output unit running on it
// that hears a test client's sine on input 1 and plays it back on output 1;
// no open while a client of a killed server is still open; a client closed
// in the middle of its cycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/audio_hardware.hpp"
#include "platform/jack_client.hpp"
#include "platform/jack_server_watch.hpp"
#include "platform/jack_test_wait.hpp"
#include "platform/output_unit.hpp"
#include "support/jack_server.hpp"

namespace zx4::platform {
namespace {

using namespace std::chrono_literals;

class JackDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(jack_.ready()) << jack_.log();
    watchJackServer(*hardware_, jack_.name(), 10s);
    device_ = hardware_->deviceWithUID("jack:" + jack_.name());
    ASSERT_NE(device_, kUnknownObject);
  }

  test::JackServer jack_{{.rate = 48000, .period = 256, .capture = 4, .playback = 2}};
  std::shared_ptr<AudioHardware> hardware_ = std::make_shared<AudioHardware>(DeviceSetSpec{});
  ObjectID device_ = kUnknownObject;
};

TEST_F(JackDeviceTest, TheServerIsOneDeviceWithItsPortsRateBufferAndClock) {
  auto& hardware = *hardware_;
  EXPECT_EQ(hardware.read<std::string>(device_, {Selector::name}).value, "JACK (" + jack_.name() + ")");
  EXPECT_EQ(hardware.read<std::uint32_t>(device_, {Selector::transportType}).value, TransportType::jackServer);
  EXPECT_EQ(hardware.read<StreamConfiguration>(device_, {Selector::streamConfiguration, Scope::input}).value,
            StreamConfiguration{{4}});
  EXPECT_EQ(hardware.read<StreamConfiguration>(device_, {Selector::streamConfiguration, Scope::output}).value,
            StreamConfiguration{{2}});
  EXPECT_EQ(hardware.read<std::string>(device_, {Selector::elementName, Scope::input, 3}).value, "system:capture_3");
  EXPECT_EQ(hardware.read<std::string>(device_, {Selector::elementName, Scope::output, 2}).value,
            "system:playback_2");
  EXPECT_EQ(hardware.read<double>(device_, {Selector::nominalSampleRate}).value, 48000.0);
  EXPECT_EQ(hardware.read<std::vector<ValueRange>>(device_, {Selector::availableNominalSampleRates}).value,
            (std::vector<ValueRange>{{48000.0, 48000.0}}));
  EXPECT_EQ(hardware.read<std::uint32_t>(device_, {Selector::bufferFrameSize}).value, 256u);
  const auto clock = hardware.read<std::uint32_t>(device_, {Selector::clockDomain}).value;
  EXPECT_NE(clock.value_or(0), 0u);
  // Another rate is not the server's to take.
  EXPECT_EQ(hardware.setPropertyData(device_, {Selector::nominalSampleRate}, 44100.0),
            HardwareStatus::unsupportedFormat);
}

TEST_F(JackDeviceTest, TheBufferSizeIsSetThroughTheServer) {
  test::JackTestClient client(jack_.name());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(hardware_->setPropertyData(device_, {Selector::bufferFrameSize}, std::uint32_t{512}), kStatusOk);
  EXPECT_EQ(jack_get_buffer_size(client.client()), 512u);
  EXPECT_EQ(hardware_->read<std::uint32_t>(device_, {Selector::bufferFrameSize}).value, 512u);
  EXPECT_EQ(hardware_->setPropertyData(device_, {Selector::bufferFrameSize}, std::uint32_t{100000}),
            HardwareStatus::illegalOperation);
}

TEST_F(JackDeviceTest, AStoppedServerDiesAndLeavesTheListAndOneThatComesBackIsListedAgain) {
  std::atomic<int> deaths{0};
  const auto listener = std::make_shared<const PropertyListenerFunction>(
      [&](ObjectID object, const std::vector<PropertyAddress>&) {
        if (hardware_->read<std::uint32_t>(object, {Selector::deviceIsAlive}).value == 0u) ++deaths;
      });
  ASSERT_EQ(hardware_->addPropertyListener(device_, {Selector::deviceIsAlive}, listener), kStatusOk);
  jack_.stop();
  EXPECT_TRUE(waitUntil([&] { return deaths.load() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return hardware_->deviceWithUID("jack:" + jack_.name()) == kUnknownObject; }));
  ASSERT_TRUE(jack_.restart());
  EXPECT_TRUE(waitUntil([&] { return hardware_->deviceWithUID("jack:" + jack_.name()) != kUnknownObject; }));
}

// libjack's first open after a client of the process lost its server frees
// every client the process still holds, whichever server the open is for; a
// client of the killed server still open (the engine's, until its stop closes
// it) would then be closed as freed memory. So no client opens until it is
// closed, and then the watch lists the server that came back.
TEST_F(JackDeviceTest, NoClientOpensWhileAClientOfTheKilledServerIsStillOpen) {
  test::JackServer another;
  ASSERT_TRUE(another.ready()) << another.log();
  jack_client_t* held = openJackClient("zx4-held", jack_.name());
  ASSERT_NE(held, nullptr);
  jack_.kill();
  ASSERT_TRUE(waitUntil([&] { return hardware_->deviceWithUID("jack:" + jack_.name()) == kUnknownObject; }));
  jack_client_t* other = openJackClient("zx4-other", another.name());
  EXPECT_EQ(other, nullptr);
  closeJackClient(other);
  closeJackClient(held);
  ASSERT_TRUE(jack_.restart()) << jack_.log();
  EXPECT_TRUE(waitUntil([&] { return hardware_->deviceWithUID("jack:" + jack_.name()) != kUnknownObject; }));
}

// Copies input 1 to output 1 and keeps the frame times it is given.
struct Loopback {
  InputRenderer* unit = nullptr;
  std::atomic<double> lastTime{-1.0};
  std::atomic<int> gaps{0};
  float scratch[8192] = {};

  static Status render(void* self, RenderFlags* flags, const TimeStamp* time, std::uint32_t, std::uint32_t frames,
                       BufferList* output) {
    auto& loop = *static_cast<Loopback*>(self);
    const double last = loop.lastTime.exchange(time->sampleTime);
    if (last >= 0.0 && time->sampleTime != last + frames) loop.gaps.fetch_add(1);
    ChannelBuffer buffer{1, frames * 4, loop.scratch};
    BufferList input{1, &buffer};
    const Status status = renderInput(loop.unit, flags, time, kInputElement, frames, &input);
    // The unit may point the list at buffers of its own.
    if (status == kStatusOk) std::copy_n(buffer.data, frames, output->buffers[0].data);
    return status;
  }
};

TEST_F(JackDeviceTest, AUnitOnTheServerHearsItsInputsAndPlaysItsOutputs) {
  // One client plays and another listens: a client that did both would
  // close a loop through the unit, which the server breaks where it chooses.
  test::JackTestClient player(jack_.name());
  test::JackTestClient client(jack_.name());
  ASSERT_TRUE(player.connected() && client.connected());
  OutputUnit unit(hardware_);
  Loopback loop;
  loop.unit = unit.inputRenderer();
  ASSERT_EQ(unit.setProperty(UnitProperty::enableIO, UnitScope::input, kInputElement, std::uint32_t{1}), kStatusOk);
  ASSERT_EQ(unit.setProperty(UnitProperty::currentDevice, UnitScope::global, 0, device_), kStatusOk);
  ASSERT_EQ(unit.setProperty(UnitProperty::setRenderCallback, UnitScope::input, kOutputElement,
                             RenderCallbackStruct{&Loopback::render, &loop}),
            kStatusOk);
  ASSERT_EQ(unit.initialize(), kStatusOk);
  ASSERT_EQ(unit.start(), kStatusOk);

  // The unit's ports, connected to the server's in order.
  EXPECT_EQ(client.findPort("zx4[^:]*:in_4").empty(), false);
  EXPECT_EQ(client.findPort("zx4[^:]*:out_2").empty(), false);
  ASSERT_TRUE(player.playSine(player.findPort("zx4[^:]*:in_1"), 1000.0, 0.5f));
  ASSERT_TRUE(client.listen(client.findPort("zx4[^:]*:out_1")));
  std::vector<float> heard;
  ASSERT_TRUE(waitUntil([&] {
    const auto more = client.heard();
    heard.insert(heard.end(), more.begin(), more.end());
    return heard.size() > 48000;
  }));
  unit.stop();
  EXPECT_TRUE(client.findPort("zx4[^:]*:in_1").empty()) << "stop closes the unit's client";

  // From its first non-silent sample on, what came back is the sine; it
  // breaks only where the server cut a cycle short (a loaded machine).
  const auto first = std::find_if(heard.begin(), heard.end(), [](float s) { return std::abs(s) > 0.01f; });
  ASSERT_NE(first, heard.end());
  const std::vector<double> sine(first, heard.end());
  const auto breaks = test::sineBreaks(sine, 1000.0, 48000.0);
  EXPECT_TRUE(client.waitForXruns(breaks)) << breaks << " breaks, " << client.xruns() << " xruns";
  EXPECT_TRUE(client.waitForXruns(static_cast<std::size_t>(loop.gaps.load()))) << loop.gaps.load() << " gaps";
}

// Closing a client cancels its threads at once, wherever they are; one in
// the middle of its cycle ends when the cycle is over, and the process goes on.
TEST_F(JackDeviceTest, AClientClosedInTheMiddleOfItsCycleEndsItsThreadsQuietly) {
  auto client = std::make_unique<test::JackTestClient>(jack_.name());
  ASSERT_TRUE(client->connected());
  client->overrunOnce(500ms);
  ASSERT_TRUE(waitUntil([&] { return client->overrunning(); }));
  client.reset();
  test::JackTestClient next(jack_.name());
  EXPECT_TRUE(next.connected());
}

}  // namespace
}  // namespace zx4::platform
