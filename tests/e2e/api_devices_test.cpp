// The device routes of the zx4 binary: the device listing and the clock
// advisory of a pair, read from the simulated machine a fixture describes.
// Both only read; a machine without devices answers 404.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/api_server.hpp"
#include "support/route_cases.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// A built-in output without inputs, with a quote in its name and a range of
// rates, and an interface on a clock of its own.
const char* const kMachine = R"({"defaultInput":"desk","defaultOutput":"desk","devices":[
  {"id":50,"name":"Say \"hi\"","manufacturer":"Maker","uid":"speakers","transport":"builtIn","clockDomain":1,
   "outputs":2,"sampleRate":44100,"sampleRates":[44100,[48000,96000]]},
  {"id":51,"name":"Desk","manufacturer":"ZX4","uid":"desk","clockDomain":2,"inputs":4,"outputs":4}]})";

const std::string kDeviceList =
    "[{\n"
    "    \"id\": 50,\n"
    "    \"name\": \"Say \\\"hi\\\"\",\n"
    "    \"manufacturer\": \"Maker\",\n"
    "    \"uid\": \"speakers\",\n"
    "    \"inputChannels\": 0,\n"
    "    \"outputChannels\": 2,\n"
    "    \"sampleRate\": 44100,\n"
    "    \"supportedSampleRates\": [44100,48000,88200,96000],\n"
    "    \"isInput\": false,\n"
    "    \"isOutput\": true\n"
    "},{\n"
    "    \"id\": 51,\n"
    "    \"name\": \"Desk\",\n"
    "    \"manufacturer\": \"ZX4\",\n"
    "    \"uid\": \"desk\",\n"
    "    \"inputChannels\": 4,\n"
    "    \"outputChannels\": 4,\n"
    "    \"sampleRate\": 48000,\n"
    "    \"supportedSampleRates\": [44100,48000],\n"
    "    \"isInput\": true,\n"
    "    \"isOutput\": true\n"
    "}]";

const std::string kSingleClock =
    R"({"crossClock":false,"sharedSystemOutput":false,"badge":"Single clock","message":"",)"
    R"("reminder":"One clock governs capture and monitoring, so nothing is resampled and no drift has to be )"
    R"(compensated."})";

class APIDevicesTest : public test::APIServerTest {
 protected:
  void startOn(const std::string& fixtureText) {
    const auto fixture = server_.home() / "devices.json";
    std::ofstream(fixture) << fixtureText;
    ASSERT_TRUE(server_.start({.runEngine = false, .environment = {"ZX4_SIM_DEVICES=" + fixture.string()}}));
  }
};

TEST_F(APIDevicesTest, TheListingAndTheAdvisoriesOfAPairAnswerTheirLayouts) {
  startOn(kMachine);
  test::expectAnswers(server_, {
                                   {"GET", "/api/devices", "", 200, kDeviceList},
                                   // A pair not fully named is not probed.
                                   {"GET", "/api/devices/clock-advisory", "", 200, kSingleClock},
                                   {"GET", "/api/devices/clock-advisory?inputDeviceId=51", "", 200, kSingleClock},
                                   {"GET", "/api/devices/clock-advisory?inputDeviceId=51&outputDeviceId=0", "", 200,
                                    kSingleClock},
                                   {"GET", "/api/devices/clock-advisory?inputDeviceId=51&outputDeviceId=x", "", 200,
                                    kSingleClock},
                                   // One device is one clock; an id no device has decides nothing.
                                   {"GET", "/api/devices/clock-advisory?inputDeviceId=51&outputDeviceId=51", "", 200,
                                    kSingleClock},
                                   {"GET", "/api/devices/clock-advisory?inputDeviceId=51&outputDeviceId=999", "", 200,
                                    kSingleClock},
                               });

  const auto crossed = server_.request("GET", "/api/devices/clock-advisory?inputDeviceId=51&outputDeviceId=50");
  EXPECT_EQ(crossed.status, 200);
  EXPECT_EQ(crossed.body.find(R"({"crossClock":true,"sharedSystemOutput":true,"badge":"Two independent clocks",)"),
            0u)
      << crossed.body;
  const auto advisory = json::parse(crossed.body);
  const std::string message = advisory["message"];
  EXPECT_EQ(message.find("\"Desk\" (input) and \"Say \"hi\"\" (output) are not locked to a common clock"), 0u)
      << message;
  EXPECT_NE(advisory["reminder"].get<std::string>().find("drift-compensated"), std::string::npos);
}

TEST_F(APIDevicesTest, AMachineWithoutDevicesAnswersNotFound) {
  // A fixture that is not a device set leaves the machine without devices.
  startOn("not a fixture");
  test::expectAnswers(server_, {
                                   {"GET", "/api/devices", "", 404,
                                    R"({"error": "No audio devices found on this system"})"},
                                   {"GET", "/api/devices/clock-advisory?inputDeviceId=2&outputDeviceId=3", "", 200,
                                    kSingleClock},
                               });
  EXPECT_NE(server_.debugLog().find("Failed to list devices"), std::string::npos);
}

}  // namespace
}  // namespace zx4
