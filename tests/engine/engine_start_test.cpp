/*
 * Starts the engine on simulated devices and checks what each start leaves in the render state,
 * the log, the saved configuration and the hardware's device list. Where a test needs labels or
 * tracks they are made first, the start resolves them against the device it runs, and buffers
 * rendered by hand carry the sine into the meters. Engine members are mostly read on the control
 * strand, while the render state's atomics are loaded straight from the test thread. A running
 * engine refuses another start, so tests stop it in between. The parameterised part breaks one
 * step per row and checks the rollback.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "devices/aggregate_device_error.hpp"
#include "devices/audio_engine_error.hpp"
#include "devices/device_query_helper.hpp"
#include "engine/engine_configuration_contract.hpp"
#include "render/render_state_wrapper.hpp"
#include "settings/audio_config_store.hpp"
#include "simulated_engine_fixture.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using namespace testing_support;
using platform::UnitCall;
using platform::UnitFault;

class EngineStartTest : public SimulatedEngineFixture {
 protected:
  // The index counts from 0 and the name from 1, so index 0 is named "In 1". Nothing here checks
  // the index against a device, which lets a test label an input that no device has.
  void addInputLabel(std::uint16_t index) {
    run([&]() -> boost::asio::awaitable<void> {
      auto& labels = *AudioEngineTestPeer(engine()).hwLabelStore();
      co_await labels.load();
      HWLabel label;
      label.id = UUID::random();
      label.name = "In " + std::to_string(index + 1);
      label.hwType = HWType::input;
      label.hwIndex = index;
      co_await labels.add(label);
    });
  }

  // The track gets a language but no location or sublocation. On a fresh engine the ids count from
  // 1 and the render slots from 0, so track 1 is found in tracks[0].
  void createTrack() {
    run([&]() -> boost::asio::awaitable<void> {
      const std::optional<std::string> none;
      co_await engine().createTrack(none, none, "FR");
    });
  }

  // rfind with position 0 can match at the very beginning alone, so this keeps messages that start
  // with "[start]" and drops those that merely contain it. Other messages logged between the steps
  // therefore do not disturb a comparison of the whole list.
  std::vector<std::string> startLines(std::uint64_t mark) {
    std::vector<std::string> lines;
    for (const auto& message : messagesSince(mark)) {
      if (message.rfind("[start]", 0) == 0) lines.push_back(message);
    }
    return lines;
  }

  render::RenderState& renderState() { return *engine().renderState().state(); }
};

TEST_F(EngineStartTest, ATrackOnTheSineInputMetersItsLevel) {
  addInputLabel(0);
  createTrack();
  // The assignment pairs the label with the track before any device runs; the start then turns it
  // into a hardware input index.
  run([&]() -> boost::asio::awaitable<void> { co_await engine().assignHwInputsOneToOne(); });
  start(kInterface, kInterface);
  // Integer division gives 93, and one more makes 94 buffers of 512 frames: 48128 frames, just
  // over a second at 48 kHz.
  hardware().renderBuffers(48000 / 512 + 1);  // a second of audio
  const float peakDB = render::linearToDB(renderState().tracks[0].peak.load());
  EXPECT_NEAR(peakDB, -6.0f, 0.1f);
  EXPECT_NEAR(render::linearToDB(renderState().inputPeak[0].load()), -6.0f, 0.1f);
  // Only the first input carries a signal. The silent one is compared as a linear value, because
  // the logarithm of zero is not finite.
  EXPECT_EQ(renderState().inputPeak[1].load(), 0.0f);
}

// A label names an input only on a device that has it: each start judges
// the labels again on the device it runs.
TEST_F(EngineStartTest, ALabelBeyondTheDevicesInputsLeavesItsTrackWithoutInput) {
  // The indexes count from 0: a device with 8 inputs has 0 to 7, so 1 and 4 fit and 99 does not; a
  // device with 2 inputs has 0 and 1, so only 1 fits.
  for (const std::uint16_t index : {1, 4, 99}) addInputLabel(index);
  for (int i = 0; i < 3; ++i) createTrack();
  run([&]() -> boost::asio::awaitable<void> { co_await engine().assignHwInputsOneToOne(); });
  const auto missing = [&] {
    return onStrand([&] {
      std::vector<bool> flags;
      // The lookup result is dereferenced unchecked, so tracks 1, 2 and 3 must exist before this
      // runs.
      for (const std::uint16_t id : {1, 2, 3}) flags.push_back(engine().trackTable().get(id)->hwInputMissing);
      return flags;
    });
  };
  // No device has run yet: nothing tells which inputs there are.
  EXPECT_EQ(missing(), (std::vector<bool>{false, false, false}));
  struct Case {
    std::uint32_t device;
    std::vector<bool> missing;  // tracks 1, 2, 3 on inputs 1, 4, 99
  };
  const Case cases[] = {
      {kInterface, {false, false, true}},   // 8 inputs
      {kMonitorOut, {false, true, true}},   // 2 inputs
      {kInterface, {false, false, true}},
  };
  for (const auto& row : cases) {
    const auto mark = logMark();
    start(row.device, row.device);
    EXPECT_EQ(missing(), row.missing) << row.device;
    // Slot 2 belongs to track 3, whose input 99 is beyond both devices, so it reads -1 after each
    // start. Slot 1 belongs to track 2 and switches between 4 and -1 with the device.
    EXPECT_EQ(renderState().tracks[2].hwInputIndex.load(), -1);
    EXPECT_EQ(renderState().tracks[1].hwInputIndex.load(), row.missing[1] ? -1 : 4);
    // Each start changes one track's condition, and says so.
    EXPECT_EQ(countSince(mark, "Track input label names no input; the track hears silence") +
                  countSince(mark, "Track input label names an input again"),
              1)
        << row.device;
    // The next row's start would be refused if the engine were still running.
    stop();
  }
  // Stopped, the tracks keep what the last device said.
  EXPECT_EQ(missing(), (std::vector<bool>{false, false, true}));
}

TEST_F(EngineStartTest, TheStartTracesItsStepsInOrder) {
  const auto mark = logMark();
  start(kInterface, kInterface);
  // The whole list is compared, so a step that is missing, added or moved fails the test. The
  // escaped bytes in the last entry are the UTF-8 form of an em dash, and the space after them
  // ends the last hex escape.
  const std::vector<std::string> expected = {
      "[start] step 0: enter",
      "[start] step 1: params applied",
      "[start] step 3a: awaiting mic permission",
      "[start] step 3b: mic permission returned",
      "[start] step 4a: creating Audio Unit",
      "[start] step 4b: Audio Unit created",
      "[start] step 5a: configuring Audio Unit",
      "[start] step 5b: Audio Unit configured",
      "[start] step 6a: setup render callback",
      "[start] step 6b: render callback set",
      "[start] step 7a: AudioUnitInitialize",
      "[start] step 7b: AudioUnitInitialize OK",
      "[start] step 8a: reset metering/diagnostics",
      "[start] step 8b: reset done",
      "[start] step 9: skip clearAllHwConsumers (first start)",
      "[start] step 10a: configure renderState",
      "[start] step 10b: renderState configured",
      "[start] step 11a: allocateBusBuffers",
      "[start] step 11b: bus buffers allocated",
      "[start] step 12a: awaiting syncBusesToRenderState",
      "[start] step 12b: syncBusesToRenderState done",
      "[start] step 13a: awaiting syncTrackHwInputIndices",
      "[start] step 13b: syncTrackHwInputIndices done",
      "[start] step 14a: AudioOutputUnitStart",
      "[start] step 14b: AudioOutputUnitStart OK",
      "[start] step 15a: creating DevicePropertyMonitor",
      "[start] step 15b: startMonitoring",
      "[start] step 15c: monitor attached",
      "[start] step 16a: state flags set (isRunning=true)",
      "[start] step 16b: starting heartbeat",
      "[start] step 17a: awaiting saveAudioConfig",
      "[start] step 17b: saveAudioConfig done \xE2\x80\x94 start() RETURNING",
  };
  EXPECT_EQ(startLines(mark), expected);
  EXPECT_TRUE(onStrand([&] { return engine().running() && AudioEngineTestPeer(engine()).hasHeartbeat(); }));
  EXPECT_EQ(countSince(mark, "Audio engine started"), 1);

  // A second start on the same output skips the clearing; a refused start
  // logs nothing of its own.
  const auto again = logMark();
  // The engine is still running here, so this start must throw before it traces even step 0.
  EXPECT_TRUE(errorOf<EngineConfigurationError>([&]() -> boost::asio::awaitable<void> {
    co_await engine().start(kInterface, kInterface, 48000, 512);
  }));
  EXPECT_TRUE(startLines(again).empty());
  stop();
  start(kInterface, kInterface);
  // The mark dates from before the refused start, so the single match also covers that attempt and
  // the stop. The output device is the one of the first start, which selects the "same output"
  // wording instead of "first start".
  EXPECT_EQ(countSince(again, "[start] step 9: skip clearAllHwConsumers (same output)"), 1);
}

TEST_F(EngineStartTest, TwoDevicesOnTwoClocksRunThroughAPrivateAggregate) {
  const auto mark = logMark();
  start(kInterface, kMonitorOut);
  // An id of 0 means that the engine has built no aggregate. The assertion ends the test in that
  // case, as the queries below need a real device.
  const auto aggregate = onStrand([&] { return AudioEngineTestPeer(engine()).aggregateManager().aggregateDeviceID(); });
  ASSERT_NE(aggregate, 0u);
  EXPECT_EQ(DeviceQueryHelper::getDeviceName(hardware(), aggregate), "ZX4 Audio Bridge");
  EXPECT_EQ(DeviceQueryHelper::getDeviceUID(hardware(), aggregate)->rfind("ZX4_Aggregate_", 0), 0u);
  // The output device comes first although the input device is the master. This order decides
  // where the captured channels lie in the aggregate.
  EXPECT_EQ(DeviceQueryHelper::getAggregateSubDeviceUIDs(hardware(), aggregate),
            (std::vector<std::string>{"MonitorOut", "Interface"}));
  const auto composition = DeviceQueryHelper::getAggregateComposition(hardware(), aggregate);
  ASSERT_TRUE(composition);
  EXPECT_EQ(*platform::plistEntry(*composition, "master")->text(), "Interface");
  const auto& subDevices = *platform::plistEntry(*composition, "subdevices")->array();
  const auto& output = *subDevices.at(0).dictionary();
  EXPECT_EQ(*platform::plistEntry(output, "uid")->text(), "MonitorOut");
  // Monitor Out is not the master, so it is the one that has its drift corrected against the
  // Interface's clock.
  EXPECT_EQ(platform::plistEntry(output, "drift")->unsigned32(), 1u);
  EXPECT_EQ(platform::plistEntry(output, "drift quality")->unsigned32(), 127u);

  // The output device's two inputs lead the aggregate's and are skipped.
  EXPECT_EQ(renderState().inputChannelOffset.load(), 2u);
  // The aggregate has 2 + 8 = 10 inputs. After the offset of 2, the 8 that remain are the
  // Interface's, and the output count is that of Monitor Out alone.
  EXPECT_EQ(renderState().inputChannelCount.load(), 8u);
  EXPECT_EQ(renderState().outputChannelCount.load(), 2u);
  EXPECT_EQ(countSince(mark, "Aggregate input offset"), 1);
  // The engine watches the aggregate it runs on, not either of the two devices named in the start.
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).watchedDeviceID(); }), aggregate);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).deviceWatch(); }), (DeviceWatchState{2, 2, 48000.0}));
  EXPECT_TRUE(onStrand([&] { return AudioEngineTestPeer(engine()).announcedClockAdvisory().crossClock; }));

  // The sine on the interface's first input arrives as captured channel 0.
  hardware().renderBuffers(20);
  EXPECT_NEAR(render::linearToDB(renderState().inputPeak[0].load()), -6.0f, 0.1f);

  stop();
  // The stop must remove the aggregate from the hardware and withdraw the cross-clock advisory as
  // well.
  EXPECT_EQ(privateAggregates(), 0u);
  EXPECT_FALSE(onStrand([&] { return AudioEngineTestPeer(engine()).announcedClockAdvisory().crossClock; }));
}

TEST_F(EngineStartTest, AnExistingAggregateSkipsTheInputsBeforeTheInputDevice) {
  const std::uint32_t studio = createStudioAggregate();
  start(kInterface, studio);
  // The chosen output already contains the input device, so the engine runs on it directly and
  // builds no aggregate of its own. The offset still follows the order inside it: Monitor Out's 2
  // inputs precede the Interface's 8.
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).aggregateManager().aggregateDeviceID(); }), 0u);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).watchedDeviceID(); }), studio);
  EXPECT_EQ(renderState().inputChannelOffset.load(), 2u);
  EXPECT_EQ(renderState().inputChannelCount.load(), 8u);
  hardware().renderBuffers(20);
  EXPECT_NEAR(render::linearToDB(renderState().inputPeak[0].load()), -6.0f, 0.1f);
}

TEST_F(EngineStartTest, ChannelsAreCountedOnTheDeviceTheUnitRuns) {
  struct Case {
    std::uint32_t input;
    std::uint32_t output;
    std::uint32_t watched;
    std::uint32_t inputs;
    std::uint32_t outputs;
  };
  // A 0 asks for the default device. With one side left at 0 the unit runs on the device that was
  // named: the second row gets Sibling's 4 inputs and 2 outputs, although the Interface is the
  // default output.
  const Case cases[] = {
      {0, kMonitorOut, kMonitorOut, 2, 2},    // the default input is not on the unit
      {kSibling, 0, kSibling, 4, 2},
      {0, 0, kInterface, 8, 8},                // the unit's own default device
  };
  for (const auto& row : cases) {
    start(row.input, row.output);
    EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).watchedDeviceID(); }), row.watched) << row.input;
    EXPECT_EQ(renderState().inputChannelOffset.load(), 0u);
    EXPECT_EQ(renderState().inputChannelCount.load(), row.inputs);
    EXPECT_EQ(renderState().outputChannelCount.load(), row.outputs);
    stop();
  }
}

TEST_F(EngineStartTest, TheDevicesActualRateIsTheWorkingRateAndTheWantedOneIsSaved) {
  // The interface keeps running at 48 kHz whatever it is asked.
  hardware().overrideProperty(kInterface, {platform::Selector::nominalSampleRate}, 48000.0);
  run([&]() -> boost::asio::awaitable<void> {
    TrackSettings gateTimes;
    gateTimes.attackTimeMs = 10.0f;
    const std::optional<std::string> none;
    co_await engine().createTrack(none, none, "FR");
    co_await engine().updateAllTracks(gateTimes);
  });
  // The start asks for 44100 while the device stays at 48000, so the checks below can tell which
  // of the two rates was used.
  start(kInterface, kInterface, 44100);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).currentSampleRate(); }), 48000.0);
  EXPECT_EQ(renderState().sampleRate.load(), 48000.0f);
  // 10 ms at 48000 Hz is 480 samples; the wanted 44100 Hz would have given 441.
  EXPECT_EQ(renderState().tracks[0].attackTimeSamples.load(), 480u);
  const auto saved = run([&]() -> boost::asio::awaitable<AudioConfig> {
    co_return co_await AudioEngineTestPeer(engine()).audioConfigStore()->load();
  });
  // The saved rate is the requested one, so the device's refusal to change does not overwrite the
  // user's choice.
  EXPECT_EQ(saved.sampleRate, 44100.0);
  EXPECT_EQ(saved.inputDeviceUID, "Interface");
}

TEST_F(EngineStartTest, GateTimesKeepTheirDurationAtEveryRate) {
  run([&]() -> boost::asio::awaitable<void> {
    TrackSettings gateTimes;
    gateTimes.attackTimeMs = 10.0f;
    gateTimes.releaseTimeMs = 100.0f;
    const std::optional<std::string> none;
    co_await engine().createTrack(none, none, "FR");
    co_await engine().updateAllTracks(gateTimes);
  });
  // Before any start the times are already converted, at 48000 Hz: 10 ms gives 480 samples. The
  // start at 96000 Hz must convert them again, to 960 for the attack and 9600 for the release.
  EXPECT_EQ(renderState().tracks[0].attackTimeSamples.load(), 480u);
  start(kInterface, kInterface, 96000);
  EXPECT_EQ(renderState().tracks[0].attackTimeSamples.load(), 960u);
  EXPECT_EQ(renderState().tracks[0].releaseTimeSamples.load(), 9600u);
}

// A track made while the engine runs, in a fresh slot or in the one a
// deleted track left, gates with the recording settings' times, as the
// tracks present at the start do.
TEST_F(EngineStartTest, ATrackMadeWhileRunningGatesWithTheRecordingSettingsTimes) {
  RecordingSettings settings = engine().cachedGlobalSettings().recording;
  settings.attackTimeMs = 35.0f;
  settings.releaseTimeMs = 1500.0f;
  run([&]() -> boost::asio::awaitable<void> { co_await engine().updateRecordingSettings(settings); });
  start(kInterface, kInterface, 96000);
  createTrack();
  run([&]() -> boost::asio::awaitable<void> {
    TrackSettings own;
    own.attackTimeMs = 10.0f;
    own.releaseTimeMs = 100.0f;
    // Track 1 gets times that differ from the recording settings before it is deleted. Were they
    // left behind in its slot, the reused slot would show 960 and 9600 samples below.
    co_await engine().updateTrack(1, own);
    co_await engine().deleteTrack(1);
  });
  hardware().renderBuffers(3);  // the deleted track's slot is free again once no callback holds it
  createTrack();
  createTrack();
  EXPECT_EQ(onStrand([&] { return engine().trackTable().tracks().size(); }), 2u);
  for (const std::uint32_t slot : {0u, 1u}) {
    // At 96000 Hz, 35 ms is 3360 samples and 1500 ms is 144000. At 48000 Hz the release becomes
    // 72000.
    EXPECT_EQ(renderState().tracks[slot].attackTimeSamples.load(), 3360u) << slot;
    EXPECT_EQ(renderState().tracks[slot].releaseTimeSamples.load(), 144000u) << slot;
  }
  // The next start gives them the same durations at its rate.
  stop();
  start(kInterface, kInterface, 48000);
  EXPECT_EQ(renderState().tracks[1].releaseTimeSamples.load(), 72000u);
}

// One way to make a start fail: `inject` prepares the fault before the start, `rate` is the rate
// asked for, and `error` is the exact sentence expected. `name` becomes part of the test's name,
// so it must be unique and made of letters and digits.
struct FailureCase {
  const char* name;
  std::function<void(platform::AudioHardware&)> inject;
  double rate;
  std::string error;
};

class EngineStartFailureTest : public EngineStartTest,
                               public testing::WithParamInterface<FailureCase> {};

TEST_P(EngineStartFailureTest, RollsBackToStoppedWithNothingLeft) {
  const auto& row = GetParam();
  row.inject(hardware());
  const auto mark = logMark();
  const auto sentence = errorOf<std::exception>([&]() -> boost::asio::awaitable<void> {
    // The two devices run on different clocks, so the start needs a private aggregate. A fault in
    // a late step, such as initialising the unit, therefore leaves an aggregate for the rollback
    // to remove.
    co_await engine().start(kInterface, kMonitorOut, row.rate, 512);
  });
  EXPECT_EQ(sentence, row.error);
  EXPECT_EQ(countSince(mark, "[start] failed \xE2\x80\x94 engine rolled back to stopped state"), 1);
  // A failed start logs the rollback and not the message of an ordinary stop.
  EXPECT_EQ(countSince(mark, "Audio engine stopped"), 0);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).outputUnit(); }), nullptr);
  // The engine's own record and the hardware's device list are checked separately, since
  // forgetting the id would not destroy the device.
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).aggregateManager().aggregateDeviceID(); }), 0u);
  EXPECT_EQ(privateAggregates(), 0u);
  EXPECT_FALSE(onStrand([&] { return engine().running(); }));
  // The rate is back at 48000 even in the row that asked for 192000.
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).currentSampleRate(); }), 48000.0);
  EXPECT_EQ(renderState().inputChannelCount.load(), 0u);
  EXPECT_EQ(renderState().sampleRate.load(), 48000.0f);
  EXPECT_FALSE(renderState().busBuffersAllocated.load());
}

UnitFault unitFault(UnitCall call, platform::Status status,
                    std::optional<std::uint32_t> property = std::nullopt,
                    std::optional<std::uint32_t> scope = std::nullopt) {
  UnitFault fault;
  fault.call = call;
  fault.status = status;
  fault.property = property;
  // Both stream formats are set through property 8, so the scope tells them apart: a fault on
  // scope 2 yields the "Input" message and one on scope 1 the "Output" message.
  fault.scope = scope;
  return fault;
}

// Two rows are less plain than the rest. In "noInstance" the call reports status 0 yet must still
// count as a failure, and "rate" injects nothing, because 192000 is simply not among the simulated
// rates.
const FailureCase kFailures[] = {
    {"permission",
     [](platform::AudioHardware&) {
       // This status is static and not part of the simulated hardware. The fixture resets it when
       // it is built and destroyed, so the denial does not reach the next test.
       platform::MicrophonePermission::setAuthorizationStatus(platform::CaptureAuthorization::denied);
     },
     48000,
     "Microphone permission denied. Please allow microphone access for the user that runs zx4 "
     "(membership of the audio group)"},
    {"component", [](auto& hw) { hw.injectFault(unitFault(UnitCall::findComponent, 0)); }, 48000,
     "Audio component not found"},
    {"instance", [](auto& hw) { hw.injectFault(unitFault(UnitCall::newInstance, -108)); }, 48000,
     "Failed to create audio unit instance: -108"},
    {"noInstance", [](auto& hw) { hw.injectFault(unitFault(UnitCall::newInstance, 0)); }, 48000,
     "Failed to create audio unit instance: 0"},
    {"enableIO",
     [](auto& hw) { hw.injectFault(unitFault(UnitCall::setProperty, -10879, 2003)); }, 48000,
     "Failed to set property 'EnableIO Input': -10879"},
    {"rate", [](auto&) {}, 192000,
     "Sample rate 192000 Hz not supported by device. Supported: Interface: 44100, 48000, 96000"},
    {"aggregate",
     [](auto& hw) {
       hw.injectFault(platform::HardwareFault{platform::HardwareCall::createAggregate, -50, -1});
     },
     48000, "Failed to create aggregate device: OSStatus -50"},
    {"device",
     [](auto& hw) { hw.injectFault(unitFault(UnitCall::setProperty, -10851, 2000)); }, 48000,
     "Failed to set property 'Device': -10851"},
    {"inputFormat",
     [](auto& hw) { hw.injectFault(unitFault(UnitCall::setProperty, -10868, 8, 2)); }, 48000,
     "Failed to set property 'Stream Format Input': -10868"},
    {"outputFormat",
     [](auto& hw) { hw.injectFault(unitFault(UnitCall::setProperty, -10868, 8, 1)); }, 48000,
     "Failed to set property 'Stream Format Output': -10868"},
    {"renderCallback",
     [](auto& hw) { hw.injectFault(unitFault(UnitCall::setProperty, -10851, 23)); }, 48000,
     "Failed to set property 'Render Callback': -10851"},
    {"initialize", [](auto& hw) { hw.injectFault(unitFault(UnitCall::initialize, -10867)); },
     48000, "Failed to initialize audio unit: -10867"},
    {"start", [](auto& hw) { hw.injectFault(unitFault(UnitCall::start, -10876)); }, 48000,
     "Failed to start audio unit: -10876"},
};

// The row's name replaces the default numeric suffix, so a failure shows which step was broken.
INSTANTIATE_TEST_SUITE_P(Steps, EngineStartFailureTest, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zx4
