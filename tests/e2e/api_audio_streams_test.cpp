// Live bus audio of the zx4 binary: a browser on "/ws/audio/<bus>" hears the
// simulated interface's sine routed to that bus, as 4104-byte frames; the
// stream routes count its listeners; deleting the bus closes them with 4001
// "bus_retired", removing its browser consumer with 4002 "stream_closed".
// Frames are counted and measured, never timed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e/api_buses_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using test::WebSocketTestClient;

constexpr std::size_t kFrameBytes = 4104;
const std::string kBrowser = R"({"name":"Tab","type":"websocketPcm","config":{"clientId":"tab"}})";

struct Frame {
  std::uint64_t timestamp = 0;
  std::vector<float> samples;
};

Frame decode(const std::string& bytes) {
  Frame frame;
  for (int i = 7; i >= 0; --i) frame.timestamp = (frame.timestamp << 8) | static_cast<std::uint8_t>(bytes[i]);
  frame.samples.resize((bytes.size() - 8) / 4);
  for (std::size_t i = 0; i < frame.samples.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<std::uint8_t>(bytes[8 + 4 * i + b]);
    std::memcpy(&frame.samples[i], &bits, 4);
  }
  return frame;
}

class APIAudioStreamsTest : public APIBusesTest {
 protected:
  // A bus hearing track 1 (the interface's first input, a -20 dBFS sine)
  // with a browser consumer; returns its id and the consumer's.
  std::pair<std::string, std::string> streamedBus(const std::string& name) {
    const std::string bus = createBus(name);
    EXPECT_EQ(server_.request("POST", "/api/buses/" + bus + "/sources", R"({"trackId":1})").status, 201);
    levels_.waitForState(isBusList);
    const auto consumer = server_.request("POST", "/api/buses/" + bus + "/consumers", kBrowser);
    EXPECT_EQ(consumer.status, 201) << consumer.body;
    levels_.waitForState(isBusList);
    return {bus, json::parse(consumer.body)["id"]};
  }

  std::unique_ptr<WebSocketTestClient> listen(const std::string& bus) {
    auto client = std::make_unique<WebSocketTestClient>("127.0.0.1", test::kApiPort);
    EXPECT_TRUE(client->open("/ws/audio/" + bus));
    return client;
  }

  json info(const std::string& bus) { return json::parse(server_.request("GET", "/api/audio/streams/" + bus).body); }

  // Reads what is still queued, then the close; its code and reason.
  static std::string closeOf(WebSocketTestClient& client) {
    for (int i = 0; i < 10'000 && client.read(std::chrono::seconds(10)); ++i) {
    }
    return std::to_string(client.closeReceived().code) + " " + client.closeReceived().reason;
  }
};

TEST_F(APIAudioStreamsTest, StreamReadsAnswerCountsAndRefuseBadIds) {
  startWithLevels();
  const std::string monitor = busId("Monitor");
  const std::string lower = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  const std::string upper = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
  test::expectAnswers(
      server_,
      {
          {"GET", "/api/audio/streams", "", 200, R"({"type":"audio_streams","totalClients":0})"},
          {"GET", "/api/audio/streams/" + lower, "", 200,
           R"({"type":"audio_stream_info","busId":")" + upper + R"(","hasStream":false,"clientCount":0})"},
          {"GET", "/api/audio/streams/{ID}", "", 200,
           R"({"type":"audio_stream_info","busId":")" + monitor + R"(","hasStream":true,"clientCount":0})"},
          {"GET", "/api/audio/streams/abc", "", 400, R"({"error":"Invalid bus ID"})"},
      },
      monitor);

  struct Refusal {
    std::string target;
    test::Fields fields;
    int status;
  };
  const std::vector<Refusal> refusals{
      {"/ws/audio/abc", {}, 404},
      {"/ws/audio/" + monitor, {{"Origin", "http://evil.example"}}, 403},
  };
  for (const auto& row : refusals) {
    WebSocketTestClient client("127.0.0.1", test::kApiPort);
    int status = 0;
    EXPECT_FALSE(client.open(row.target, row.fields, &status)) << row.target;
    EXPECT_EQ(status, row.status) << row.target;
  }
}

TEST_F(APIAudioStreamsTest, AListenerHearsTheSineOfItsBusUntilItsConsumerGoes) {
  startWithLevels();
  ASSERT_EQ(server_.request("POST", "/api/hw-labels", R"({"name":"In 1","hwType":"input","hwIndex":0})").status, 201);
  ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/one-to-one").status, 200);  // track 1 hears input 1
  const auto [bus, consumer] = streamedBus("Listen");
  const auto client = listen(bus);

  std::uint64_t previous = 0;
  float peak = 0.0f;
  for (int i = 0; i < 40; ++i) {
    const auto bytes = client->read(std::chrono::seconds(10));
    ASSERT_TRUE(bytes) << i;
    ASSERT_EQ(bytes->size(), kFrameBytes);
    const Frame frame = decode(*bytes);
    // The time each frame was made: frames made in one pass may share it.
    EXPECT_GE(frame.timestamp, previous);
    previous = frame.timestamp;
    for (std::size_t s = 0; s < frame.samples.size(); s += 2) peak = std::max(peak, std::abs(frame.samples[s]));
  }
  // Frames come only once the listener is registered.
  EXPECT_EQ(info(bus)["clientCount"], 1);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/audio/streams").body)["totalClients"], 1);
  // The -20 dBFS sine (0.1) at the centre of the equal-power pan law: 0.1 at
  // -3 dB in the left sample of each pair. 40 frames hold 426 of its periods.
  EXPECT_NEAR(peak, 0.1f * std::sqrt(0.5f), 0.001f);

  ASSERT_EQ(server_.request("DELETE", "/api/buses/" + bus + "/consumers/" + consumer).status, 200);
  EXPECT_EQ(closeOf(*client), "4002 stream_closed");
  EXPECT_EQ(info(bus)["hasStream"], false);
}

// The law labelled "Constant Power (-4.5dB)" sends the centre at -4.5 dB to
// each side: the -20 dBFS sine (0.1) comes out at 0.1 * 0.5^(3/4) in both
// samples of each pair, between the linear law's 0.05 and the equal-power
// law's 0.0707.
TEST_F(APIAudioStreamsTest, TheMinusFourAndAHalfDecibelLawSendsTheCentreAtItsFigure) {
  startWithLevels();
  ASSERT_EQ(server_.request("PUT", "/api/settings/pan-law", R"({"panLaw":"constantPower45"})").status, 200);
  ASSERT_EQ(server_.request("POST", "/api/hw-labels", R"({"name":"In 1","hwType":"input","hwIndex":0})").status, 201);
  ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/one-to-one").status, 200);
  const auto client = listen(streamedBus("Listen").first);
  float peaks[2] = {0.0f, 0.0f};
  for (int i = 0; i < 40; ++i) {
    const auto bytes = client->read(std::chrono::seconds(10));
    ASSERT_TRUE(bytes) << i;
    const Frame frame = decode(*bytes);
    for (std::size_t s = 0; s < frame.samples.size(); ++s) {
      peaks[s % 2] = std::max(peaks[s % 2], std::abs(frame.samples[s]));
    }
  }
  EXPECT_NEAR(peaks[0], 0.0595f, 0.001f);
  EXPECT_NEAR(peaks[1], 0.0595f, 0.001f);
}

TEST_F(APIAudioStreamsTest, DeletingTheBusClosesEveryListenerWithBusRetired) {
  startWithLevels();
  const auto [bus, consumer] = streamedBus("Gone");
  const auto first = listen(bus);
  const auto second = listen(bus);
  ASSERT_TRUE(first->read(std::chrono::seconds(10)));
  ASSERT_TRUE(second->read(std::chrono::seconds(10)));
  EXPECT_EQ(info(bus)["clientCount"], 2);

  ASSERT_EQ(server_.request("DELETE", "/api/buses/" + bus).status, 200);
  EXPECT_EQ(closeOf(*first), "4001 bus_retired");
  EXPECT_EQ(closeOf(*second), "4001 bus_retired");

  // Afterwards a deleted bus is told apart from one that does not stream.
  const auto late = listen(bus);
  EXPECT_EQ(closeOf(*late), "4001 bus_retired");
  const auto silent = listen(createBus("Silent"));
  EXPECT_EQ(closeOf(*silent), "4002 stream_closed");
  EXPECT_EQ(json::parse(server_.request("GET", "/api/audio/streams").body)["totalClients"], 0);
}

// A browser that goes without closing (its socket simply ends) is
// unregistered like one that says goodbye.
TEST_F(APIAudioStreamsTest, AListenerThatVanishesIsUnregistered) {
  startWithLevels();
  const std::string monitor = busId("Monitor");
  auto client = listen(monitor);
  ASSERT_TRUE(client->read(std::chrono::seconds(10)));
  EXPECT_EQ(info(monitor)["clientCount"], 1);
  client.reset();
  int clients = 1;
  for (int i = 0; i < 1000 && clients != 0; ++i) {
    clients = info(monitor)["clientCount"];
    if (clients != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(clients, 0);
}

// A browser that names its monitor session counts as the session's client
// while its socket is open, so the sweeper leaves the session alone.
TEST_F(APIAudioStreamsTest, AListenerNamingItsSessionCountsAsItsClientWhileConnected) {
  startWithLevels();
  const auto created = server_.request("POST", "/api/monitor/sessions");
  ASSERT_EQ(created.status, 201) << created.body;
  const json session = json::parse(created.body);
  const std::string sessionId = session["sessionId"];
  const std::string bus = session["busId"];
  levels_.waitForState(isBusList);
  const auto clientsOfSession = [&] {
    return json::parse(server_.request("GET", "/api/monitor/sessions").body)["sessions"][0]["clientCount"];
  };

  auto client = std::make_unique<WebSocketTestClient>("127.0.0.1", test::kApiPort);
  ASSERT_TRUE(client->open("/ws/audio/" + bus + "?sessionId=" + sessionId));
  ASSERT_TRUE(client->read(std::chrono::seconds(10)));
  EXPECT_EQ(clientsOfSession(), 1);

  client.reset();
  int clients = 1;
  for (int i = 0; i < 1000 && clients != 0; ++i) {
    clients = clientsOfSession();
    if (clients != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(clients, 0);
}

}  // namespace
}  // namespace zx4
