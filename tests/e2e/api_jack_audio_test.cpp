// Real audio through a JACK 2 server of each test's own (dummy driver) and
// the zx4 binary: a take of a sine a test client plays into zx4's input, a
// bus played on zx4's first output, a connection the server refuses, and
// xruns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api_jack_support.hpp"
#include "platform/jack_client.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

TEST_F(APIJackTest, ATakeOfTheSineIsTheSineWithoutAGapAtTheBufferSizeAsked) {
  test::JackServer jack({.rate = 48000, .period = 256});
  startOnJack(jack, 48000, 512);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  EXPECT_EQ(engine()["bufferSize"], 512);
  test::JackTestClient client(jack.name());
  ASSERT_TRUE(client.connected());
  // The buffer size was asked of the server.
  EXPECT_EQ(jack_get_buffer_size(client.client()), 512u);
  ASSERT_TRUE(client.playSine(zx4Port(client, "in_1"), kSineHz, 0.5f));
  tracksOnInputs(1);

  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(2); }));
  ASSERT_EQ(server_.request("POST", "/api/recording/stop/1").status, 200);

  const auto files = recordedFiles();
  ASSERT_EQ(files.size(), 1u);
  const WAV take = readWav(files.front());
  EXPECT_TRUE(take.sizesMatch);
  const auto& samples = take.samples;
  ASSERT_GT(samples.size(), 48000u);
  // The take may begin before the sine reached the port; from its first
  // non-silent sample on, it is the sine.
  const auto first = std::find_if(samples.begin(), samples.end(), [](double s) { return std::abs(s) > 0.01; });
  ASSERT_LT(std::distance(samples.begin(), first), 48000);
  const std::vector<double> sine(first, samples.end());
  // It breaks only where the server cut a cycle short (a loaded machine).
  const auto breaks = test::sineBreaks(sine, kSineHz, 48000);
  EXPECT_TRUE(client.waitForXruns(breaks)) << breaks << " breaks, " << client.xruns() << " xruns";
  EXPECT_NEAR(*std::max_element(sine.begin(), sine.end()), 0.5, 0.01);
}

// A capture port whose client never runs cannot be connected: the engine
// runs on the other inputs, and the log names both ports of the connection
// the server refused.
TEST_F(APIJackTest, AConnectionTheServerRefusesIsLoggedWithBothPorts) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  const std::unique_ptr<jack_client_t, void (*)(jack_client_t*)> card(platform::openJackClient("card", jack.name()),
                                                                      &platform::closeJackClient);
  ASSERT_NE(card, nullptr);
  ASSERT_NE(jack_port_register(card.get(), "capture_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsPhysical,
                               0),
            nullptr);
  startOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  EXPECT_EQ(engine()["inputChannelCount"], 9);
  const std::string refused = "JACK server refused a connection; the channel stays unconnected";
  ASSERT_TRUE(waitUntil([&] { return server_.debugLog().find(refused) != std::string::npos; })) << server_.debugLog();
  const auto log = server_.debugLog();
  const auto line = log.substr(log.find(refused), log.find('\n', log.find(refused)) - log.find(refused));
  EXPECT_NE(line.find("card:capture_1"), std::string::npos) << line;
  EXPECT_NE(line.find("zx4:in_9"), std::string::npos) << line;
}

TEST_F(APIJackTest, ABusRoutedToOutputOneIsHeardAtTheLevelItsSendSets) {
  test::JackServer jack;
  startOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  // One client plays and another listens: a client that did both would
  // close a loop through zx4, which the server breaks at a place of its choice.
  test::JackTestClient player(jack.name());
  test::JackTestClient client(jack.name());
  ASSERT_TRUE(player.connected() && client.connected());
  ASSERT_TRUE(player.playSine(zx4Port(player, "in_1"), kSineHz, 0.5f));
  tracksOnInputs(1);

  // A mono bus with track 1 sent at -6 dB, played on the first output.
  const auto bus = server_.request("POST", "/api/buses", R"({"name":"Out","channelCount":1})");
  ASSERT_EQ(bus.status, 201) << bus.body;
  const std::string id = json::parse(bus.body)["id"];
  ASSERT_EQ(server_.request("POST", "/api/buses/" + id + "/sources", R"({"trackId":1,"gain":-6})").status, 201);
  const std::string output = json::parse(server_.request("GET", "/api/hw-labels").body)["outputs"][0]["id"];
  const auto consumer = server_.request("POST", "/api/buses/" + id + "/consumers",
                                        R"({"name":"Out 1","type":"hwOut","config":{"hwOutputLabelIds":[")" +
                                            output + R"("],"busChannel":0}})");
  ASSERT_EQ(consumer.status, 201) << consumer.body;

  ASSERT_TRUE(client.listen(zx4Port(client, "out_1")));
  std::vector<double> heard;
  ASSERT_TRUE(waitUntil([&] {
    for (const float sample : client.heard()) {
      if (!heard.empty() || std::abs(sample) > 0.01f) heard.push_back(sample);
    }
    return heard.size() > 48000;
  })) << server_.debugLog();
  // The sine at half its level, unbroken but where the server cut a cycle short.
  EXPECT_NEAR(*std::max_element(heard.begin(), heard.end()), 0.5 * std::pow(10.0, -6.0 / 20.0), 0.005);
  const auto breaks = test::sineBreaks(heard, kSineHz, 48000);
  EXPECT_TRUE(client.waitForXruns(breaks)) << breaks << " breaks, " << client.xruns() << " xruns";
}

TEST_F(APIJackTest, XrunsReachTheStatistics) {
  test::JackServer jack;
  startOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  test::JackTestClient client(jack.name());
  ASSERT_TRUE(client.connected());
  const auto xruns = [&] {
    return json::parse(server_.request("GET", "/api/engine/diagnostics").body)["xruns"]["total"].get<int>();
  };
  // A client that overruns its cycle makes the server report an xrun.
  const int before = xruns();
  client.overrunOnce(std::chrono::milliseconds(50));
  ASSERT_TRUE(waitUntil([&] { return client.xruns() > 0; }));
  EXPECT_TRUE(waitUntil([&] { return xruns() > before; }));

  // Another client's xruns are the server's: counted, logged as the
  // server's and not once each, and not what zx4's health is judged on.
  for (int more = 0; more < 3; ++more) {
    const int seen = client.xruns();
    client.overrunOnce(std::chrono::milliseconds(50));
    ASSERT_TRUE(waitUntil([&] { return client.xruns() > seen; }));
  }
  ASSERT_TRUE(waitUntil([&] { return xruns() >= 4; }));
  const auto log = server_.debugLog();
  std::size_t lines = 0;
  for (auto at = log.find("JACK server xruns"); at != std::string::npos; at = log.find("JACK server xruns", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LT(lines, 4u) << log;
  EXPECT_EQ(log.find("Xrun detected (processor overload)"), std::string::npos) << log;
  const auto dropouts = json::parse(server_.request("GET", "/api/engine/diagnostics").body)["health"]["signals"]["dropouts"];
  EXPECT_EQ(dropouts["detail"].get<std::string>().find("xruns"), std::string::npos) << dropouts;
}

}  // namespace
}  // namespace zx4
