/*
 * Checks the JSON form of buses in both directions: decodeBus reads one bus, encodeBus writes one,
 * and decodeBusesFile reads the versioned list around them. Several tests take the valid object
 * from busObject and change one part of it, so a failure points at that change. Written buses go
 * through text and are parsed again before they are compared, which leaves layout and key order
 * out of these checks.
 */
#include "buses/bus_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// Leaves out protected, color, sessionId and both fields of the hwOut payload, so decoding it as
// it stands exercises the defaults. Each call parses afresh, which lets a test edit its object
// freely.
nlohmann::json busObject() {
  return nlohmann::json::parse(R"({"id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "name": "Main", "channelCount": 2,
    "sources": [{"id": "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "trackId": 1, "gain": 0, "pan": 0,
                 "mute": false, "solo": false, "enabled": true, "position": "preFader"}],
    "masterGain": 0, "masterMute": false,
    "consumers": [{"id": "cccccccc-cccc-4ccc-8ccc-cccccccccccc", "name": "Out", "type": "hwOut", "enabled": true,
                   "config": {"hwOut": {"_0": {}}}}]})");
}

TEST(BusJSON, OptionalKeysTakeTheirDefaultsAndAreWrittenBack) {
  auto object = busObject();
  // A null color reads like a missing one, and neither is written back.
  object["color"] = nullptr;
  // No bus field takes this key: decoding passes over it, and encoding therefore drops it.
  object["slot"] = 4;
  const Bus bus = decodeBus(object);
  EXPECT_FALSE(bus.isProtected);
  EXPECT_EQ(bus.color, std::nullopt);
  EXPECT_EQ(bus.sessionId, std::nullopt);
  EXPECT_EQ(bus.consumers.at(0).config, ConsumerConfig(HWOutConfig{}));
  const auto written = nlohmann::json::parse(encodeBus(bus).pretty());
  EXPECT_EQ(written.at("protected"), false);
  EXPECT_FALSE(written.contains("color"));
  EXPECT_FALSE(written.contains("sessionId"));
  EXPECT_FALSE(written.contains("slot"));
  EXPECT_EQ(written.at("consumers").at(0).at("config"),
            nlohmann::json::parse(R"({"hwOut": {"_0": {"busChannel": 0, "hwOutputLabelIds": []}}})"));
  EXPECT_EQ(decodeBus(written), bus);
}

TEST(BusJSON, EveryFieldRoundTrips) {
  Bus bus;
  bus.id = UUID::random();
  bus.name = "Session \"1\"";
  bus.color = "#7db46c";
  bus.channelCount = 0;
  // 65535 is the largest 16-bit track id. -0.1f has no exact binary value, so the equality below
  // needs enough digits in the text to restore the same float.
  bus.sources = {{UUID::random(), 65535, -0.1f, 1.0f, true, true, false, SendPosition::postFader}};
  bus.masterGain = -96.5f;
  bus.masterMute = true;
  bus.consumers = {{UUID::random(), "Out", ConsumerType::hwOut, false, HWOutConfig{{UUID::random()}, 255}},
                   {UUID::random(), "Web", ConsumerType::websocketPcm, true, WebSocketPcmConfig{"client"}}};
  bus.isProtected = true;
  bus.sessionId = UUID::random();
  EXPECT_EQ(decodeBus(nlohmann::json::parse(encodeBus(bus).pretty())), bus);
}

TEST(BusJSON, MalformedValuesFailTheWholeDocument) {
  using Edit = std::function<void(nlohmann::json&)>;
  // Each edit leaves the rest of the bus valid. 256 is one more than eight bits hold, and 1e39
  // fits a double but exceeds the largest float, about 3.4e38.
  const std::pair<const char*, Edit> cases[] = {
      {"both config keys",
       [](auto& b) { b["consumers"][0]["config"]["websocketPcm"] = {{"_0", {{"clientId", ""}}}}; }},
      {"no config key", [](auto& b) { b["consumers"][0]["config"] = nlohmann::json::object({{"other", 1}}); }},
      {"position in other case", [](auto& b) { b["sources"][0]["position"] = "PreFader"; }},
      {"channel count 256", [](auto& b) { b["channelCount"] = 256; }},
      {"track id 70000", [](auto& b) { b["sources"][0]["trackId"] = 70000; }},
      {"bus channel 2.5", [](auto& b) { b["consumers"][0]["config"]["hwOut"]["_0"]["busChannel"] = 2.5; }},
      {"gain beyond a float", [](auto& b) { b["masterGain"] = 1e39; }},
      {"missing sources", [](auto& b) { b.erase("sources"); }},
      {"unknown type", [](auto& b) { b["consumers"][0]["type"] = "speaker"; }},
      {"bad label id", [](auto& b) { b["consumers"][0]["config"]["hwOut"]["_0"]["hwOutputLabelIds"] = {"x"}; }},
  };
  for (const auto& [what, edit] : cases) {
    auto bus = busObject();
    edit(bus);
    const nlohmann::json document = {{"version", 3}, {"buses", {bus}}};
    // One bad bus fails the whole file; it is not skipped.
    EXPECT_THROW(decodeBusesFile(document), JSONDecodeError) << what;
  }
  auto both = busObject();
  // The second payload lacks its _0 key, yet the message expected below is about the number of
  // keys, so the keys must be counted before a payload is decoded.
  both["consumers"][0]["config"]["websocketPcm"] = nlohmann::json::object();
  try {
    decodeBus(both);
    FAIL() << "decoded";
  } catch (const JSONDecodeError& error) {
    EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
  }
}

TEST(BusJSON, AConfigWithAnUnlistedKeyBesideItsCaseDecodes) {
  auto bus = busObject();
  // Only the known case keys are counted: note beside hwOut still makes one, while other alone, in
  // the table above, makes none.
  bus["consumers"][0]["config"]["note"] = "kept out";
  EXPECT_NO_THROW(decodeBus(bus));
  auto zeroChannels = busObject();
  zeroChannels["channelCount"] = 0;
  EXPECT_EQ(decodeBus(zeroChannels).channelCount, 0);
}

// Neither key has a default: even an empty bus list needs its version.
TEST(BusJSON, TheFileNeedsBothKeys) {
  EXPECT_THROW(decodeBusesFile(nlohmann::json::parse(R"({"version": 3})")), JSONDecodeError);
  EXPECT_THROW(decodeBusesFile(nlohmann::json::parse(R"({"buses": []})")), JSONDecodeError);
}

}  // namespace
}  // namespace zx4
