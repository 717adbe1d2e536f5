#include "server/json_serializer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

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
                               {"list", std::vector<int>{1, 2}},
                               {"gain", -6.5},
                               {"frames", std::uint32_t{512}},
                               {"level", 0.1f}}),
            R"({"status": "restarting", "count": 3, "armed": true, "reason": "device \"A\"", )"
            R"("gain": -6.5, "frames": 512, "level": 0.1})");
}

TEST(JSONSerializer, SimpleResults) {
  EXPECT_EQ(JSONSerializer::serializeSimpleResult(true), R"({"success":true})");
  EXPECT_EQ(JSONSerializer::serializeSimpleResult(false, "track_not_found"),
            R"({"success":false,"error":"track_not_found"})");
}

}  // namespace
}  // namespace zx4
