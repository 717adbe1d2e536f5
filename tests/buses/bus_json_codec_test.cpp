// The file form of the bus records, as tables: each required key, the tagged
// consumer configuration, keys nobody knows, and 32-bit floats that read back
// to the very same value.

#include "buses/bus_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "settings/json_read.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// Gain is written as the integer -6 although it is a float in the record, so the decoder has to
// accept both number forms.
json sourceObject() {
  return json::parse(R"({"id": "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "trackId": 1, "gain": -6, "pan": 0.25,
                        "mute": false, "solo": true, "enabled": true, "position": "postFader"})");
}

// The configuration is tagged: its single key names the case and "_0" below it holds that case's
// record. The "type" beside it repeats the case name.
json hwOutObject() {
  return json::parse(R"({"id": "cccccccc-cccc-4ccc-8ccc-cccccccccccc", "name": "Out", "type": "hwOut",
    "enabled": true, "config": {"hwOut": {"_0": {"hwOutputLabelIds": ["dddddddd-dddd-4ddd-8ddd-dddddddddddd"],
                                                 "busChannel": 1}}}})");
}

json streamObject() {
  return json::parse(R"({"id": "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee", "name": "Browser", "type": "websocketPcm",
    "enabled": true, "config": {"websocketPcm": {"_0": {"clientId": ""}}}})");
}

// The optional bus keys color, protected and sessionId are left out on purpose, so their defaults
// are exercised by the plain document too.
json fileObject() {
  json bus = json::parse(R"({"id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "name": "Main", "channelCount": 2,
                             "masterGain": 0, "masterMute": false})");
  bus["sources"] = {sourceObject()};
  bus["consumers"] = {hwOutObject(), streamObject()};
  // nlohmann::json turns a braced list into an object when each element is a pair that starts with
  // a string, and into an array otherwise. That makes the outer level an object, while the lists
  // of buses, sources and consumers must be arrays for the index access below.
  return {{"version", 3}, {"buses", {bus}}};
}

// Where a key lives in fileObject().
json& at(json& file, const std::string& where) {
  // Returns references into the caller's document, so an assignment or erase through the result
  // edits that document. Consumer 0 is the hardware output and consumer 1 the stream, in the order
  // fileObject() adds them. Any other name, including a misspelt one, yields the root.
  json& bus = file["buses"][0];
  if (where == "bus") return bus;
  if (where == "source") return bus["sources"][0];
  if (where == "hwOut") return bus["consumers"][0];
  if (where == "hwOut record") return bus["consumers"][0]["config"]["hwOut"]["_0"];
  if (where == "stream config") return bus["consumers"][1]["config"]["websocketPcm"];
  if (where == "stream record") return bus["consumers"][1]["config"]["websocketPcm"]["_0"];
  return file;
}

struct KeyCase {
  const char* where;
  const char* key;
  // True when decoding must throw without the key, false when it must succeed.
  bool required;
};

TEST(BusJSONCodec, EachRequiredKeyIsNeededAndEachOptionalOneHasItsDefault) {
  const KeyCase cases[] = {
      {"file", "version", true},       {"file", "buses", true},
      {"bus", "id", true},             {"bus", "name", true},
      {"bus", "channelCount", true},   {"bus", "sources", true},
      {"bus", "masterGain", true},     {"bus", "masterMute", true},
      {"bus", "consumers", true},      {"bus", "color", false},
      {"bus", "protected", false},     {"bus", "sessionId", false},
      {"source", "id", true},          {"source", "trackId", true},
      {"source", "gain", true},        {"source", "pan", true},
      {"source", "mute", true},        {"source", "solo", true},
      {"source", "enabled", true},     {"source", "position", true},
      {"hwOut", "id", true},           {"hwOut", "name", true},
      {"hwOut", "type", true},         {"hwOut", "enabled", true},
      {"hwOut", "config", true},       {"hwOut record", "hwOutputLabelIds", false},
      {"hwOut record", "busChannel", false}, {"stream config", "_0", true},
      {"stream record", "clientId", true},
  };
  for (const auto& [where, key, required] : cases) {
    // Each key is tried both missing and present as null; the two must give the same outcome.
    for (const bool asNull : {false, true}) {
      // A fresh document for each round, since the edit below changes it.
      json file = fileObject();
      if (asNull) {
        at(file, where)[key] = nullptr;
      } else {
        // For an optional key that fileObject() does not contain, such as color, this removes
        // nothing and the plain document is decoded.
        at(file, where).erase(key);
      }
      // Names the failing round, for example "bus.name null", since one loop runs through all the
      // cases.
      const std::string label = std::string(where) + "." + key + (asNull ? " null" : " absent");
      if (required) {
        EXPECT_THROW(decodeBusesFile(file), JSONDecodeError) << label;
        continue;
      }
      EXPECT_NO_THROW(decodeBusesFile(file)) << label;
    }
  }
  json file = fileObject();
  // Empties the record, so both of its optional keys are missing at once and the result must equal
  // a default HWOutConfig.
  at(file, "hwOut record") = json::object();
  const Bus bus = decodeBusesFile(file).buses.at(0);
  EXPECT_FALSE(bus.isProtected);
  EXPECT_EQ(bus.color, std::nullopt);
  EXPECT_EQ(bus.sessionId, std::nullopt);
  EXPECT_EQ(bus.consumers.at(0).config, ConsumerConfig(HWOutConfig{}));
}

TEST(BusJSONCodec, TheConsumerConfigCarriesExactlyOneTaggedCase) {
  const Bus bus = decodeBusesFile(fileObject()).buses.at(0);
  EXPECT_EQ(bus.consumers.at(0).config,
            ConsumerConfig(HWOutConfig{{*UUID::parse("dddddddd-dddd-4ddd-8ddd-dddddddddddd")}, 1}));
  EXPECT_EQ(bus.consumers.at(1).config, ConsumerConfig(WebSocketPcmConfig{""}));

  // Writes the text and parses it again, so the comparison depends on structure and not on spacing
  // or key order.
  const json written = json::parse(encodeBusesFile(BusesFile{3, {bus}}).pretty());
  EXPECT_EQ(written["buses"][0]["consumers"][1]["config"],
            json::parse(R"({"websocketPcm": {"_0": {"clientId": ""}}})"));

  struct Case {
    const char* name;
    json config;
  };
  const Case malformed[] = {
      {"neither case", json::object()},
      {"both cases", json::parse(R"({"hwOut": {"_0": {}}, "websocketPcm": {"_0": {"clientId": ""}}})")},
  };
  for (const auto& [name, config] : malformed) {
    json file = fileObject();
    // Only the configuration is replaced; "type" still says hwOut, so the error comes from
    // counting the cases and not from the type.
    at(file, "hwOut")["config"] = config;
    // EXPECT_THROW cannot check the message, so the error is caught by hand, and reaching the line
    // after the call is itself a failure.
    try {
      decodeBusesFile(file);
      ADD_FAILURE() << name << " decoded";
    } catch (const JSONDecodeError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << name;
    }
  }
  json carriedNothing = fileObject();
  // Exactly one case is named, so the count is right, but its "_0" is missing. That also has to
  // fail, and here the message is not compared.
  at(carriedNothing, "hwOut")["config"] = json::parse(R"({"hwOut": {}})");
  EXPECT_THROW(decodeBusesFile(carriedNothing), JSONDecodeError);
}

TEST(BusJSONCodec, UnknownKeysAreIgnoredEverywhereAndNotWrittenBack) {
  json file = fileObject();
  // Puts the stray key at seven levels, from the root down to the record inside each consumer
  // configuration.
  for (const char* where : {"file", "bus", "source", "hwOut", "hwOut record", "stream config", "stream record"}) {
    at(file, where)["slot"] = 4;
  }
  // The configuration now has keys beside "hwOut", yet it must still decode. The rule of one case
  // therefore counts known case names and not every key.
  at(file, "hwOut")["config"]["note"] = "beside the case";
  const BusesFile decoded = decodeBusesFile(file);
  // Equality with the untouched document shows that the extra keys changed no decoded value.
  EXPECT_EQ(decoded, decodeBusesFile(fileObject()));
  EXPECT_EQ(encodeBusesFile(decoded).pretty().find("slot"), std::string::npos);
}

TEST(BusJSONCodec, SinglePrecisionValuesReadBackUnchanged) {
  // The list covers both zeros, values without an exact binary form such as 0.1, and the ends of
  // the range down to the smallest denormal. 16777216 is 2 to the 24th and 16777218 the next float
  // above it, so a writer with too few digits would merge the two.
  const std::vector<float> values = {0.0f,
                                     -0.0f,
                                     0.1f,
                                     -6.0206f,
                                     1e-5f,
                                     -96.5f,
                                     16777216.0f,
                                     1.6777218e+07f,
                                     std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::lowest(),
                                     std::numeric_limits<float>::min(),
                                     std::numeric_limits<float>::denorm_min()};
  for (const float value : values) {
    Bus bus = decodeBusesFile(fileObject()).buses.at(0);
    bus.masterGain = value;
    bus.sources.at(0).gain = value;
    // The negated value gives the opposite sign a pass through the same writer and reader.
    bus.sources.at(0).pan = -value;
    const std::string text = encodeBusesFile(BusesFile{3, {bus}}).pretty();
    // Reads the printed text rather than the in-memory tree, so a loss of digits while printing
    // would show.
    const Bus reread = decodeBusesFile(json::parse(text)).buses.at(0);
    EXPECT_EQ(reread, bus) << value << " written as " << text;
    // -0.0 equals 0.0 under ==, so the comparison above would miss a lost sign; signbit tells them
    // apart.
    EXPECT_EQ(std::signbit(reread.masterGain), std::signbit(value)) << value;
  }
}

}  // namespace
}  // namespace zx4
