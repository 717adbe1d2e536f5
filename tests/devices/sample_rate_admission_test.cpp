/*
 * Checks which sample rates SampleRateAdmission::admit lets through for a list of devices, and how
 * SampleRateSupport::probe fills in one device's name and ranges. A refusal leaves admit as an
 * AudioEngineError, which a helper turns into text so that one table can hold accepted and refused
 * rates alike. The refusal is also logged, and a separate test reads that entry back.
 */
#include "devices/sample_rate_admission.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "devices/audio_engine_error.hpp"
#include "devices/log_capture.hpp"
#include "platform/simulated_machine.hpp"

namespace zx4 {
namespace {

const SampleRateSupport micXRates{40, "Mic X", {{44100, 44100}, {48000, 48000}}};
// A pair is a lowest and a highest rate, both included; equal ends stand for a single rate.
const SampleRateSupport wide{41, "Wide", {{8000, 192000}}};
const SampleRateSupport nameless{42, std::nullopt, {{48000, 48000}}};
const SampleRateSupport silentAboutRates{43, "Quiet", {}};

// The refusal's text, or "" when admitted.
std::string refusal(double rate, const std::vector<SampleRateSupport>& devices) {
  try {
    SampleRateAdmission::admit(rate, devices);
    return "";
  } catch (const AudioEngineError& error) {
    EXPECT_EQ(error.kind(), AudioEngineErrorCase::sampleRateNotSupported);
    return error.what();
  }
}

TEST(SampleRateAdmission, Cases) {
  const std::string prefix = "Sample rate 96000 Hz not supported by device. Supported: ";
  // With two devices the text names the one that refuses: Wide takes 96000, so Mic X is reported
  // in either order. A lone device gets no label, and one without a name is shown by its id. Zero,
  // negative and NaN rates are admitted, as is 12345 for a device that lists no ranges.
  const std::tuple<double, std::vector<SampleRateSupport>, std::string> cases[] = {
      {96000, {micXRates, wide}, prefix + "Mic X: 44100, 48000"},
      {96000, {micXRates}, prefix + "44100, 48000"},
      {96000, {wide, micXRates}, prefix + "Mic X: 44100, 48000"},
      {96000, {wide, nameless}, prefix + "device 42: 48000"},
      {384000, {wide}, "Sample rate 384000 Hz not supported by device. Supported: 8000-192000"},
      {96000.7, {micXRates}, prefix + "44100, 48000"},
      {0, {micXRates}, ""},
      {-1, {micXRates}, ""},
      {std::nan(""), {micXRates}, ""},
      {44100, {micXRates}, ""},
      {8000, {wide}, ""},
      {192000, {wide}, ""},
      {12345, {silentAboutRates}, ""},
      {12345, {silentAboutRates, micXRates},
       "Sample rate 12345 Hz not supported by device. Supported: Mic X: 44100, 48000"},
  };
  for (const auto& [rate, devices, expected] : cases) EXPECT_EQ(refusal(rate, devices), expected) << rate;
}

TEST(SampleRateAdmission, LogsTheRefusalWithoutTheLabel) {
  // Made before the call, since it reads back only what is logged after its construction.
  const test::LogCapture log;
  refusal(96000, {wide, micXRates});
  const auto entry = log.find("Sample rate not supported by device");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->level, "error");
  EXPECT_EQ(entry->metadata, (LogEntryMetadata{{"requested", "96000"},
                                               {"supported", "44100, 48000"},
                                               {"deviceId", "40"},
                                               {"device", "Mic X"}}));
}

TEST(SampleRateAdmission, ProbeReadsTheDeviceUnlessANameIsGiven) {
  auto device = test::physicalDevice("Probe", "p", 2, 2);
  device.sampleRates = {{44100, 44100}, {8000, 96000}};
  const auto hardware = std::make_shared<platform::AudioHardware>(test::machineOf({device}));
  const auto id = hardware->deviceWithUID("p");
  EXPECT_EQ(SampleRateSupport::probe(*hardware, id),
            (SampleRateSupport{id, "Probe", {{44100, 44100}, {8000, 96000}}}));
  EXPECT_EQ(SampleRateSupport::probe(*hardware, id, "Given").name, "Given");
  // An unknown id yields no ranges, which admit treats as no restriction, as the Quiet rows above
  // show.
  EXPECT_EQ(SampleRateSupport::probe(*hardware, 999), (SampleRateSupport{999, std::nullopt, {}}));
}

}  // namespace
}  // namespace zx4
