/*
 * Pins the JSON text that JSONSerializer::serializeDevices makes from AudioDevice values, once as
 * a whole answer and once by searching for the pieces that awkward input turns into.
 */
#include "devices/device_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zx4 {
namespace {

TEST(DeviceJSON, DevicesAreLineBrokenObjectsJoinedByABareComma) {
  const std::vector<AudioDevice> devices{
      {40, "Mic \"X\" \\ 1", "Maker", "uid-40", 2, 0, 44100.0, {44100, 48000}},
      {41, "Out", "Maker", "uid-41", 0, 2, 48000.0, {}},
  };
  // The whole string is compared, so key order, indentation and the missing space after the comma
  // between rates all count. isInput and isOutput follow the channel counts: 2 in and 0 out give
  // true and false.
  EXPECT_EQ(JSONSerializer::serializeDevices(devices),
            "[{\n"
            "    \"id\": 40,\n"
            "    \"name\": \"Mic \\\"X\\\" \\\\ 1\",\n"
            "    \"manufacturer\": \"Maker\",\n"
            "    \"uid\": \"uid-40\",\n"
            "    \"inputChannels\": 2,\n"
            "    \"outputChannels\": 0,\n"
            "    \"sampleRate\": 44100,\n"
            "    \"supportedSampleRates\": [44100,48000],\n"
            "    \"isInput\": true,\n"
            "    \"isOutput\": false\n"
            "},{\n"
            "    \"id\": 41,\n"
            "    \"name\": \"Out\",\n"
            "    \"manufacturer\": \"Maker\",\n"
            "    \"uid\": \"uid-41\",\n"
            "    \"inputChannels\": 0,\n"
            "    \"outputChannels\": 2,\n"
            "    \"sampleRate\": 48000,\n"
            "    \"supportedSampleRates\": [],\n"
            "    \"isInput\": false,\n"
            "    \"isOutput\": true\n"
            "}]");
  EXPECT_EQ(JSONSerializer::serializeDevices({}), "[]");
}

TEST(DeviceJSON, OutsideTextAndRatesCannotBreakTheJSON) {
  AudioDevice device{1, std::string("Tab\tBell\x07") + "\xff", "M", "u", 0, 0,
                     std::numeric_limits<double>::quiet_NaN(), {}};
  const std::string text = JSONSerializer::serializeDevices({device});
  EXPECT_NE(text.find("\"name\": \"Tab\\tBell\\u0007\xef\xbf\xbd\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"sampleRate\": 0,"), std::string::npos);
}

}  // namespace
}  // namespace zx4
