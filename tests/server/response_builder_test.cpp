#include "server/response_builder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/gating_error.hpp"
#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

TEST(ResponseBuilder, MapsErrorsToStatuses) {
  const auto gating = GatingError::operationNotAllowedWhileRunning("setBufferSize");
  EXPECT_EQ(ResponseBuilder::httpStatus(gating), HttpStatuses::conflict);
  EXPECT_EQ(JSONSerializer::serializeError(gating),
            R"({"error": "Operation 'setBufferSize' not allowed while engine is running"})");
  EXPECT_EQ(ResponseBuilder::httpStatus(std::runtime_error("other")),
            (HttpStatus{500, "Internal Server Error"}));
}

}  // namespace
}  // namespace zx4
