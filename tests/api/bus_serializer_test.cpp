/*
 * Pins the exact JSON text written for buses, sends, consumers and lists of buses. Most
 * expectations compare whole strings, so member order, number format and escaping are all part of
 * what is checked. The list test builds its expected text from the single-bus writer and so
 * depends on the tests of that writer.
 */
#include "api/serializers/bus_serializer.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

// `text` must be a valid UUID: the optional is dereferenced unchecked.
UUID uuid(const char* text) { return *UUID::parse(text); }

// The ids hold digits only, so these tests do not depend on the letter case in which ids are
// written.
const char* kBusId = "11111111-1111-4111-8111-111111111111";
const char* kSendId = "22222222-2222-4222-8222-222222222222";
const char* kConsumerId = "33333333-3333-4333-8333-333333333333";
const char* kLabelId = "44444444-4444-4444-8444-444444444444";

// Sets id and name and leaves the rest at the defaults of Bus. Each call returns a new object, so
// a test may alter its own.
Bus plainBus() {
  Bus bus;
  bus.id = uuid(kBusId);
  bus.name = "Monitor";
  return bus;
}

TEST(BusSerializer, PlainBusHasExactlyEightMembers) {
  EXPECT_EQ(JSONSerializer::serializeBus(plainBus()),
            R"({"id":"11111111-1111-4111-8111-111111111111","name":"Monitor","channelCount":2,)"
            R"("masterGain":0.0,"masterMute":false,"protected":false,"sources":[],"consumers":[]})");
}

TEST(BusSerializer, OptionalMembersFollowInTheirOrder) {
  auto bus = plainBus();
  bus.color = "#7db46c";
  bus.sessionId = uuid(kSendId);
  // The 7 is the slot, which is passed beside the bus because it is not read from it.
  const auto text = JSONSerializer::serializeBus(bus, 7);
  // Compares the tail from "consumers" to the closing brace, so nothing may follow "sessionId".
  // Were "consumers" missing, substr would throw and fail the test.
  EXPECT_EQ(text.substr(text.find(R"("consumers")")),
            R"("consumers":[],"color":"#7db46c","slot":7,"sessionId":"22222222-2222-4222-8222-222222222222"})");
}

TEST(BusSerializer, SendsAndConsumersUseTheirWriters) {
  BusSource send;
  send.id = uuid(kSendId);
  send.trackId = 4;
  send.gain = -6.0f;
  send.pan = -1.0f;
  send.position = SendPosition::preFader;
  EXPECT_EQ(JSONSerializer::serializeBusSource(send),
            R"({"id":"22222222-2222-4222-8222-222222222222","trackId":4,"gain":-6.0,"pan":-1.0,)"
            R"("mute":false,"solo":false,"enabled":true,"position":"preFader"})");

  Consumer out{uuid(kConsumerId), "Main \"L\"", ConsumerType::hwOut, true, HWOutConfig{{uuid(kLabelId)}, 1}};
  // The type appears twice, on the consumer and again inside "config".
  EXPECT_EQ(JSONSerializer::serializeConsumer(out),
            R"({"id":"33333333-3333-4333-8333-333333333333","name":"Main \"L\"","type":"hwOut","enabled":true,)"
            R"("config":{"type":"hwOut","hwOutputLabelIds":["44444444-4444-4444-8444-444444444444"],"busChannel":1}})");
  EXPECT_EQ(JSONSerializer::serializeConsumerConfig(HWOutConfig{}),
            R"({"type":"hwOut","hwOutputLabelIds":[],"busChannel":0})");
  EXPECT_EQ(JSONSerializer::serializeConsumerConfig(WebSocketPcmConfig{}),
            R"({"type":"websocketPcm","clientId":""})");
}

TEST(BusSerializer, ListWritesEachBusWithItsSlotAndTheCount) {
  EXPECT_EQ(JSONSerializer::serializeBuses({}, {}), R"({"buses":[],"count":0})");
  auto second = plainBus();
  second.id = uuid(kSendId);
  second.name = "A\\B\nC";
  // The slots are looked up by bus id. Only the second bus has an entry, so the first must be
  // written without a "slot" member.
  const auto text = JSONSerializer::serializeBuses({plainBus(), second}, {{uuid(kSendId), 3}});
  EXPECT_EQ(text, R"({"buses":[)" + JSONSerializer::serializeBus(plainBus()) + "," +
                      JSONSerializer::serializeBus(second, 3) + R"(],"count":2})");
  // Checked literally, since the comparison above takes both sides from the same writer and would
  // miss a wrong escape.
  EXPECT_NE(text.find(R"("name":"A\\B\nC")"), std::string::npos);
}

}  // namespace
}  // namespace zx4
