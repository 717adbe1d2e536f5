/*
 * Pins down the exact text that JSONNode trees produce and checks that extreme floats survive
 * being read again through JSONRead. Trees are built by chaining set on objects and push on
 * arrays, and text appears only when pretty is called. That is also the point where values JSON
 * cannot express are refused.
 */
#include "settings/json_node.hpp"
#include "settings/json_read.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zx4 {
namespace {

TEST(JSONNode, PrettyPrintsWithSortedKeysAndTwoSpaceIndentation) {
  JSONNode inner = JSONNode::object();
  inner.set("b", 1).set("a", JSONNode::array());
  JSONNode list = JSONNode::array();
  // A default-constructed node is JSON null. Array items keep the order in which they were pushed,
  // unlike object keys, which are sorted.
  list.push("x").push(true).push(JSONNode());
  JSONNode root = JSONNode::object();
  root.set("zeta", std::move(list)).set("alpha", std::move(inner)).set("empty", JSONNode::object());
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

TEST(JSONNode, SettingAKeyAgainReplacesItsValue) {
  JSONNode root = JSONNode::object();
  root.set("k", 1).set("k", 2);
  EXPECT_EQ(root.pretty(), "{\n  \"k\": 2\n}\n");
}

// A float has to be printed from its own type: 0.1f widened to double would come out as
// 0.10000000149011612 instead of 0.1. Whole floating values keep a ".0", so 5.0f is
// distinguishable from an integer.
TEST(JSONNode, NumbersKeepTheShortestFormOfTheirOwnPrecision) {
  struct Case {
    JSONNode node;
    const char* text;
  };
  const Case cases[] = {
      {JSONNode(0.1f), "0.1\n"},
      {JSONNode(5.0f), "5.0\n"},
      {JSONNode(-40.0f), "-40.0\n"},
      {JSONNode(1e-05f), "1e-05\n"},
      {JSONNode(16777218.0f), "1.6777218e+07\n"},
      {JSONNode(48000.0), "48000.0\n"},
      {JSONNode(0.1), "0.1\n"},
      {JSONNode(std::uint64_t{18446744073709551615u}), "18446744073709551615\n"},
      {JSONNode(std::int64_t{-3}), "-3\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.node.pretty(), c.text);
}

TEST(JSONNode, StringsAreEscaped) {
  EXPECT_EQ(JSONNode("a\"b\\c\nd\x01/").pretty(), "\"a\\\"b\\\\c\\nd\\u0001/\"\n");
}

TEST(JSONNode, NonFiniteNumbersCannotBeWritten) {
  JSONNode root = JSONNode::object();
  // Storing infinity is accepted here; the error must come from pretty, even when the number sits
  // inside an array inside an object.
  root.set("nested", JSONNode::array().push(std::numeric_limits<float>::infinity()));
  EXPECT_THROW(root.pretty(), JSONEncodeError);
  EXPECT_THROW(JSONNode(std::nan("")).pretty(), JSONEncodeError);
}

}  // namespace
}  // namespace zx4

namespace zx4 {
namespace {

TEST(JSONRead, TheLargestFloatWrittenOutReadsBack) {
  const float largest = std::numeric_limits<float>::max();
  JSONNode node = JSONNode::object();
  node.set("gain", largest).set("negative", -largest);
  const auto parsed = nlohmann::json::parse(node.pretty());
  // The shortest text for the largest float, 3.4028235e+38, parses to a double slightly above that
  // float. A bare comparison against the maximum would refuse it, so the reader has to allow for
  // rounding while still rejecting 1e39.
  EXPECT_EQ(JSONRead::float32(parsed.at("gain"), "gain"), largest);
  EXPECT_EQ(JSONRead::float32(parsed.at("negative"), "negative"), -largest);
  EXPECT_THROW(JSONRead::float32(nlohmann::json(1e39), "gain"), JSONDecodeError);
}

}  // namespace
}  // namespace zx4
