// The bus routes' bodies: what each one turns into, and which bodies are
// refused (always as the request's fault, 400).

#include "api/buses/bus_request_bodies.hpp"

#include <gtest/gtest.h>

#include "api/buses/bus_body_errors.hpp"
#include "api/buses/bus_consumer_body.hpp"

namespace zx4 {
namespace {

using namespace BusChanges;
namespace Send = BusSourceChanges;

// The label id and the consumer id differ, so a reader that mixed the two up would fail the
// comparisons below.
const UUID kLabel = *UUID::parse("dddddddd-dddd-4ddd-8ddd-dddddddddddd");
const UUID kConsumer = *UUID::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc");

// The refusal's sentence, or a failure when `decode` took the body.
template <typename Decode>
std::string refusal(Decode decode) {
  // Only BusBodyError is caught. An error of another type leaves this function and fails the test
  // that called it, so the type of the refusal is checked as well.
  try {
    decode();
  } catch (const BusBodyError& error) {
    // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns a string.
    EXPECT_EQ(error.httpStatus(), HTTPStatuses::badRequest);
    return error.what();
  }
  ADD_FAILURE() << "the body was taken";
  return {};
}

// A null "channelCount" reads as absent and the unknown key "extra" is ignored. The second body
// shows that decoding accepts an empty name.
TEST(BusRequestBodies, ACreationBodyNeedsOnlyAName) {
  const auto plain = BusCreateRequest::decode(R"({"name":"Stage","channelCount":null,"extra":1})");
  EXPECT_EQ(plain.name, "Stage");
  EXPECT_FALSE(plain.channelCount);
  EXPECT_FALSE(plain.color);
  const auto full = BusCreateRequest::decode(R"({"name":"","channelCount":7,"color":"#fff"})");
  EXPECT_EQ(full.channelCount, 7);
  EXPECT_EQ(full.color, "#fff");
}

TEST(BusRequestBodies, ASendBodyFillsInTheDefaultsAndHoldsPanToItsRange) {
  const BusSource send = BusSourceCreateRequest::decode(R"({"trackId":3,"pan":-4})").makeSource();
  EXPECT_EQ(send.trackId, 3);
  // The body's -4 is held to the lower end of the range, -1.
  EXPECT_EQ(send.pan, -1.0f);
  EXPECT_EQ(send.gain, 0.0f);
  EXPECT_FALSE(send.mute || send.solo);
  EXPECT_TRUE(send.enabled);
  EXPECT_EQ(send.position, SendPosition::postFader);
  // Each makeSource draws a new id, so two sends made from like bodies stay distinct.
  EXPECT_NE(BusSourceCreateRequest::decode(R"({"trackId":3})").makeSource().id, send.id);
}

// The expected lists are in the decoder's order, while the bodies name their keys in reverse, so a
// decoder that followed the body would fail.
TEST(BusRequestBodies, ChangesFollowTheFixedKeyOrderWhateverTheBodysOrder) {
  const auto bus = BusPatchBody::decode(
      R"({"protected":true,"masterMute":true,"masterGain":-6,"channelCount":1,"color":null,"name":"Stage"})");
  // A null color is a change of its own, Color with no value, and differs from leaving the key
  // out, which yields no change.
  EXPECT_EQ(bus.changes, (std::vector<BusChange>{Name{"Stage"}, Color{std::nullopt}, ChannelCount{1},
                                                 MasterGain{-6.0f}, MasterMute{true}, Protected{true}}));
  EXPECT_TRUE(BusPatchBody::decode("{}").changes.empty());

  const auto send = BusSourcePatchBody::decode(
      R"({"position":"postFader","enabled":false,"solo":true,"mute":true,"pan":4,"gain":-3.5})");
  // Pan stays at 4 here: decoding a change does not hold it to the range, unlike makeSource for a
  // new send.
  EXPECT_EQ(send.changes, (std::vector<BusSourceChange>{Send::Gain{-3.5f}, Send::Pan{4.0f}, Send::Mute{true},
                                                        Send::Solo{true}, Send::Enabled{false},
                                                        Send::Position{SendPosition::postFader}}));
}

struct RefusedBody {
  const char* name;
  std::function<void()> decode;
  const char* sentence;  // empty: the reader's own wording
};

TEST(BusRequestBodies, RefusedBodiesAreTheRequestsFault) {
  // Kept in a named string because two rows store its c_str() pointer, which must stay valid until
  // the loop has finished.
  const std::string preFader = R"(position: only "postFader" is supported (the engine sums post-fader only))";
  // The numeric rows sit just outside what is accepted: 256 and -1 for the channel count, 65536
  // for a 16-bit track id. 1e39 is a valid double but exceeds the largest float, about 3.4e38.
  const RefusedBody cases[] = {
      {"not JSON", [] { BusCreateRequest::decode("nope"); }, ""},
      {"an array", [] { BusCreateRequest::decode("[]"); }, "Body is not a JSON object"},
      {"no name", [] { BusCreateRequest::decode("{}"); }, "No value for key \"name\""},
      {"channels 256", [] { BusCreateRequest::decode(R"({"name":"a","channelCount":256})"); }, ""},
      {"channels -1", [] { BusCreateRequest::decode(R"({"name":"a","channelCount":-1})"); }, ""},
      {"track 65536", [] { BusSourceCreateRequest::decode(R"({"trackId":65536})"); }, ""},
      {"gain past float", [] { BusSourceCreateRequest::decode(R"({"trackId":1,"gain":1e39})"); }, ""},
      {"pre-fader send", [] { BusSourceCreateRequest::decode(R"({"trackId":1,"position":"preFader"})"); },
       preFader.c_str()},
      {"unknown position", [] { BusSourceCreateRequest::decode(R"({"trackId":1,"position":"pre"})"); }, ""},
      {"null name", [] { BusPatchBody::decode(R"({"name":null})"); }, "Value of \"name\" may not be null"},
      {"gain as text", [] { BusPatchBody::decode(R"({"masterGain":"-6"})"); }, ""},
      {"null pan", [] { BusSourcePatchBody::decode(R"({"pan":null})"); }, ""},
      {"pre-fader change", [] { BusSourcePatchBody::decode(R"({"position":"preFader"})"); }, preFader.c_str()},
  };
  for (const auto& c : cases) {
    const std::string sentence = refusal(c.decode);
    if (*c.sentence != '\0') {
      EXPECT_EQ(sentence, c.sentence) << c.name;
    }
    // Holds the rows without a fixed sentence to having some wording at all.
    EXPECT_FALSE(sentence.empty()) << c.name;
  }
}

// The settings may sit under a key named after the type or directly in "config". Leniency shows in
// the details: "enabled":7 counts as true and the label "x", which is no UUID, is dropped while
// its valid neighbour stays.
TEST(BusConsumerBody, ReadsTheWrappedOrFlatConfigurationLeniently) {
  const Consumer wrapped = parseConsumer(
      R"({"id":"cccccccc-cccc-4ccc-8ccc-cccccccccccc","name":"Out","type":"hwOut","enabled":7,
          "config":{"hwOut":{"hwOutputLabelIds":["dddddddd-dddd-4ddd-8ddd-dddddddddddd","x"],"busChannel":1}}})");
  EXPECT_EQ(wrapped, (Consumer{kConsumer, "Out", ConsumerType::hwOut, true, HWOutConfig{{kLabel}, 1}}));

  const Consumer flat = parseConsumer(R"({"id":"no","name":"","type":"websocketPcm","enabled":false,
                                          "config":{"clientId":"tab"}})");
  // The id "no" does not parse, yet the consumer still ends up with an id other than the default
  // one. Its empty name is accepted too.
  EXPECT_NE(flat.id, UUID());
  EXPECT_EQ(flat.config, ConsumerConfig(WebSocketPcmConfig{"tab"}));
  EXPECT_FALSE(flat.enabled);

  const Consumer defaults = parseConsumer(R"({"name":"Out","type":"hwOut","config":{"hwOutputLabelIds":[1]}})");
  // The number 1 is not a label id and is skipped, which leaves an empty list; a missing
  // "busChannel" becomes 0.
  EXPECT_EQ(defaults.config, ConsumerConfig(HWOutConfig{{}, 0}));
}

// Leniency ends at name, type and config. The type is matched with its case, so "HwOut" is
// reported like a missing type, and a channel of 256 is refused instead of replaced by a default.
TEST(BusConsumerBody, ABodyThatIsNotAConsumerIsRefused) {
  const RefusedBody cases[] = {
      {"not JSON", [] { parseConsumer("nope"); }, ""},
      {"an array", [] { parseConsumer("[1]"); }, "Invalid JSON"},
      {"no name", [] { parseConsumer(R"({"type":"hwOut","config":{}})"); }, "Missing field: name"},
      {"type in other case", [] { parseConsumer(R"({"name":"a","type":"HwOut","config":{}})"); },
       "Missing field: type"},
      {"no config", [] { parseConsumer(R"({"name":"a","type":"hwOut"})"); }, "Missing field: config"},
      {"channel 256", [] { parseConsumer(R"({"name":"a","type":"hwOut","config":{"busChannel":256}})"); }, ""},
  };
  for (const auto& c : cases) {
    // A body that was taken is already reported inside refusal(), so rows without a sentence still
    // fail when nothing is thrown.
    const std::string sentence = refusal(c.decode);
    if (*c.sentence != '\0') {
      EXPECT_EQ(sentence, c.sentence) << c.name;
    }
  }
}

}  // namespace
}  // namespace zx4
