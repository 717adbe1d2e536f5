#include "common/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zx4::json {
namespace {

TEST(JsonWriter, WritesCompactMembersInTheGivenOrder) {
  JsonWriter writer;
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

TEST(JsonWriter, EmptyContainers) {
  JsonWriter writer;
  writer.beginArray().beginObject().endObject().beginArray().endArray().endArray();
  EXPECT_EQ(writer.take(), "[{},[]]");
}

}  // namespace
}  // namespace zx4::json
