/*
 * Drives the streaming JSON writer through chained calls and compares the whole text it produced.
 * Containers are opened and closed in pairs, and a key comes before the value or container it
 * names, while the writer supplies commas and colons. The text ends up in the writer's own buffer,
 * read with text() or moved on with take(), or in a buffer the caller lends. Layout is chosen per
 * object, and escaping of the slash per writer.
 */
#include "common/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace zx4::json {
namespace {

TEST(JSONWriter, WritesCompactMembersInTheGivenOrder) {
  JSONWriter writer;
  // The empty optional still writes its member, as null, so the set of keys does not depend on the
  // data. raw() puts its text in unquoted, which is why 12.3 comes out as a number.
  writer.beginObject()
      .member("name", "Kick \"in\"")
      .member("id", 7)
      .member("gain", -6.0f)
      .member("armed", true)
      .member("missing", std::optional<int>{})
      .key("list")
      .beginArray()
      .value(1u)
      .beginObject()
      .member("a", 0.5)
      .endObject()
      .endArray()
      .key("level")
      .level(-INFINITY)
      .key("fixed")
      .raw("12.3")
      .endObject();
  EXPECT_EQ(writer.text(),
            R"({"name":"Kick \"in\"","id":7,"gain":-6.0,"armed":true,"missing":null,)"
            R"("list":[1,{"a":0.5}],"level":-100.0,"fixed":12.3})");
}

TEST(JSONWriter, EmptyContainers) {
  JSONWriter writer;
  writer.beginArray().beginObject().endObject().beginArray().endArray().endArray();
  EXPECT_EQ(writer.take(), "[{},[]]");
}

// The layout given applies to the outer and the inner object; arrays and the
// objects in them stay compact.
std::string laidOut(Layout layout) {
  JSONWriter writer;
  writer.beginObject(layout).member("a", 1).key("list").beginArray().value(1).beginObject().member("b", true);
  writer.endObject().endArray().key("inner").beginObject(layout).member("c", "x").endObject();
  // An empty object closes as {} even when indented, with no line break between the braces.
  writer.key("empty").beginObject(layout).endObject().endObject();
  return writer.take();
}

TEST(JSONWriter, LayoutsPunctuateTheirOwnContainers) {
  // The array's contents read [1,{"b":true}] in the three cases, since an object begun without a
  // layout is compact whatever surrounds it.
  const std::pair<Layout, std::string> cases[] = {
      {Layout::compact, R"({"a":1,"list":[1,{"b":true}],"inner":{"c":"x"},"empty":{}})"},
      {Layout::spaced, R"({"a": 1, "list": [1,{"b":true}], "inner": {"c": "x"}, "empty": {}})"},
      {Layout::indented,
       "{\n    \"a\": 1,\n    \"list\": [1,{\"b\":true}],\n    \"inner\": {\n        \"c\": \"x\"\n    },"
       "\n    \"empty\": {}\n}"},
  };
  for (const auto& [layout, expected] : cases) EXPECT_EQ(laidOut(layout), expected);

  JSONWriter list;
  // The compact array adds no indentation level: the members sit at four spaces and the closing
  // braces at column zero, as they would for an object outside any array.
  list.beginArray().beginObject(Layout::indented).member("id", 1).endObject();
  list.beginObject(Layout::indented).member("id", 2).endObject().endArray();
  EXPECT_EQ(list.take(), "[{\n    \"id\": 1\n},{\n    \"id\": 2\n}]");
}

TEST(JSONWriter, TextArrayEscapesEachText) {
  EXPECT_EQ(textArray({}), "[]");
  // Items are parted by a comma and a space here, unlike the compact arrays of the writer.
  EXPECT_EQ(textArray({"uid-a", "Box \"2\"", "back\\slash", "line\nfeed"}),
            R"(["uid-a", "Box \"2\"", "back\\slash", "line\nfeed"])");
}

TEST(JSONWriter, AppendsToTheCallersBufferAndTrimsIt) {
  std::string buffer = "prefix ";
  buffer.reserve(4096);
  {
    JSONWriter writer(buffer);
    writer.beginArray();
    for (int i = 0; i < 1000; ++i) writer.value("x/y");  // grows past the reserved room
    writer.endArray();
  }
  // 7 bytes of prefix, 2 brackets, and 1000 items of 6 bytes ("x/y" in quotes plus a comma) less
  // the comma the last item lacks: 6008. Room made while growing must not be left in the size.
  EXPECT_EQ(buffer.size(), 7 + 2 + 1000 * 6 - 1);
  EXPECT_EQ(buffer.substr(0, 16), "prefix [\"x/y\",\"x");
  EXPECT_EQ(buffer.back(), ']');

  // With this option the slash is escaped in keys and values alike; the default above leaves "x/y"
  // as it is.
  JSONWriter file(Solidus::escaped);
  // fixed() rounds, so 10.666 at two decimals gives 10.67, and NaN becomes null.
  file.beginObject().escapedKey("k\"/").value("a/b").key("fixed").fixed(10.666, 2);
  file.key("none").fixed(std::nan(""), 1).endObject();
  EXPECT_EQ(file.text(), R"({"k\"\/":"a\/b","fixed":10.67,"none":null})");
}

// Long texts are measured before they are escaped, so the room made fits
// them however they escape; a taken text keeps no more room than a little
// past what it holds: a large answer built from long names, held while its
// client reads, costs its own size.
TEST(JSONWriter, LongTextsEscapeWholeAndATakenTextKeepsLittleRoomPastIt) {
  const std::string plain(1'000'000, 'a');
  // The characters that change length come at the end, after 5000 plain ones, so a measure taken
  // from the start of the text alone would make too little room. The stray last byte grows from
  // one byte to three.
  const std::string mixed = std::string(5000, 'b') + "\"/\n\x01\xC3\xA9\xFF";
  JSONWriter writer(Solidus::escaped);
  writer.beginArray();
  for (int name = 0; name < 8; ++name) writer.value(plain);
  writer.value(mixed).endArray();
  const std::string text = writer.take();
  std::string expected = "[";
  for (int name = 0; name < 8; ++name) expected += "\"" + plain + "\",";
  expected += "\"" + std::string(5000, 'b') + R"(\"\/\n\u0001)" + "\xC3\xA9\xEF\xBF\xBD\"]";
  EXPECT_EQ(text, expected);
  // The text is over 8 million bytes, so room left by doubling would far exceed these 64 KiB.
  EXPECT_LE(text.capacity(), text.size() + 64 * 1024);
}

TEST(JSONWriter, NestingPastTheLimitIsRefused) {
  JSONWriter writer;
  for (int depth = 0; depth < 32; ++depth) writer.beginArray();
  // Thirty-two open containers are the limit, and objects count towards it like arrays.
  EXPECT_THROW(writer.beginObject(), std::length_error);
  // The refused call must leave neither a brace nor a level behind: 32 closings still balance the
  // text exactly.
  for (int depth = 0; depth < 32; ++depth) writer.endArray();
  EXPECT_EQ(writer.take(), std::string(32, '[') + std::string(32, ']'));
}

}  // namespace
}  // namespace zx4::json
