#include "settings/json_node.hpp"
#include "settings/json_read.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zx4 {
namespace {

TEST(JsonNode, PrettyPrintsWithSortedKeysAndTwoSpaceIndentation) {
  JsonNode inner = JsonNode::object();
  inner.set("b", 1).set("a", JsonNode::array());
  JsonNode list = JsonNode::array();
  list.push("x").push(true).push(JsonNode());
  JsonNode root = JsonNode::object();
  root.set("zeta", std::move(list)).set("alpha", std::move(inner)).set("empty", JsonNode::object());
  EXPECT_EQ(root.pretty(),
            "{\n"
            "  \"alpha\": {\n"
            "    \"a\": [],\n"
            "    \"b\": 1\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"zeta\": [\n"
            "    \"x\",\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}\n");
}

TEST(JsonNode, SettingAKeyAgainReplacesItsValue) {
  JsonNode root = JsonNode::object();
  root.set("k", 1).set("k", 2);
  EXPECT_EQ(root.pretty(), "{\n  \"k\": 2\n}\n");
}

TEST(JsonNode, NumbersKeepTheShortestFormOfTheirOwnPrecision) {
  struct Case {
    JsonNode node;
    const char* text;
  };
  const Case cases[] = {
      {JsonNode(0.1f), "0.1\n"},
      {JsonNode(5.0f), "5.0\n"},
      {JsonNode(-40.0f), "-40.0\n"},
      {JsonNode(1e-05f), "1e-05\n"},
      {JsonNode(16777218.0f), "1.6777218e+07\n"},
      {JsonNode(48000.0), "48000.0\n"},
      {JsonNode(0.1), "0.1\n"},
      {JsonNode(std::uint64_t{18446744073709551615u}), "18446744073709551615\n"},
      {JsonNode(std::int64_t{-3}), "-3\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.node.pretty(), c.text);
}

TEST(JsonNode, StringsAreEscaped) {
  EXPECT_EQ(JsonNode("a\"b\\c\nd\x01/").pretty(), "\"a\\\"b\\\\c\\nd\\u0001/\"\n");
}

TEST(JsonNode, NonFiniteNumbersCannotBeWritten) {
  JsonNode root = JsonNode::object();
  root.set("nested", JsonNode::array().push(std::numeric_limits<float>::infinity()));
  EXPECT_THROW(root.pretty(), JsonEncodeError);
  EXPECT_THROW(JsonNode(std::nan("")).pretty(), JsonEncodeError);
}

}  // namespace
}  // namespace zx4

namespace zx4 {
namespace {

TEST(JsonRead, TheLargestFloatWrittenOutReadsBack) {
  const float largest = std::numeric_limits<float>::max();
  JsonNode node = JsonNode::object();
  node.set("gain", largest).set("negative", -largest);
  const auto parsed = nlohmann::json::parse(node.pretty());
  EXPECT_EQ(JsonRead::float32(parsed.at("gain"), "gain"), largest);
  EXPECT_EQ(JsonRead::float32(parsed.at("negative"), "negative"), -largest);
  EXPECT_THROW(JsonRead::float32(nlohmann::json(1e39), "gain"), JsonDecodeError);
}

}  // namespace
}  // namespace zx4
