#include "server/json_serializer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zx4 {
namespace {

TEST(JSONSerializer, ErrorObjectHasOneSpaceAfterItsColon) {
  EXPECT_EQ(JSONSerializer::serializeError(std::runtime_error("Say \"no\"\nC:\\path")),
            R"({"error": "Say \"no\"\nC:\\path"})");
}

TEST(JSONSerializer, StatusObjects) {
  EXPECT_EQ(JSONSerializer::serializeStatus("ok"), R"({"status": "ok"})");
  EXPECT_EQ(JSONSerializer::serializeStatus(
                "restarting", {{"count", std::int64_t{3}},
                               {"armed", true},
                               {"reason", std::string("device \"A\"")},
                               {"gain", -6.5},
                               {"frames", std::uint32_t{512}},
                               {"level", 0.1f}}),
            R"({"status": "restarting", "count": 3, "armed": true, "reason": "device \"A\"", )"
            R"("gain": -6.5, "frames": 512, "level": 0.1})");
}

// A member of a type the writer does not know no longer compiles (it used to
// be left out silently); the wide unsigned types and views are written.
static_assert(!std::is_constructible_v<JSONSerializer::StatusFields::value_type::second_type, std::vector<int>>);

TEST(JSONSerializer, StatusObjectsWriteWideUnsignedAndViewMembers) {
  const std::string_view device = "Built-in";
  EXPECT_EQ(JSONSerializer::serializeStatus("ok", {{"bytes", std::size_t{1} << 40},
                                                   {"frames", std::uint64_t{18446744073709551615ULL}},
                                                   {"device", device},
                                                   {"ratio", 0.25}}),
            R"({"status": "ok", "bytes": 1099511627776, "frames": 18446744073709551615, "device": "Built-in", )"
            R"("ratio": 0.25})");
}

TEST(JSONSerializer, SimpleResults) {
  EXPECT_EQ(JSONSerializer::serializeSimpleResult(true), R"({"success":true})");
  EXPECT_EQ(JSONSerializer::serializeSimpleResult(false, "track_not_found"),
            R"({"success":false,"error":"track_not_found"})");
}

}  // namespace
}  // namespace zx4
