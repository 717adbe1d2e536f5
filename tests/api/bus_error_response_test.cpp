// The bus routes' answer to every error: the status each error states,
// the compact error object, "busName" beside the protected bus's refusals
// and the generic object for a body over the cap.

#include "api/buses/bus_error_response.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "api/buses/bus_body_errors.hpp"
#include "buses/bus_service_error.hpp"
#include "buses/bus_store_error.hpp"

namespace zx4 {
namespace {

// Parsed from lower case, while the "store bus" row expects the id in upper case: the message
// carries the id's own text form, not the text it was read from.
const UUID kBus = *UUID::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const UUID kOther = *UUID::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

// One row: an error to throw and the answer it must get. `raise` throws by itself, so the handler
// below receives the error with its real type, as a route would.
struct ErrorCase {
  const char* name;
  std::function<void()> raise;
  int status;
  // Null when the row checks just the status and the headers.
  const char* body;
};

TEST(BusErrorResponse, EachErrorAnswersWithTheStatusItStates) {
  const ErrorCase cases[] = {
      {"rename protected", [] { throw BusServiceError::renameProtectedBus("Mon\"itor"); }, 409,
       R"({"error":"Cannot rename protected bus","busName":"Mon\"itor"})"},
      {"delete protected", [] { throw BusServiceError::deleteProtectedBus("Monitor"); }, 409,
       R"({"error":"Cannot delete protected bus","busName":"Monitor"})"},
      {"protected stream", [] { throw BusServiceError::removeProtectedBusStream("Monitor"); }, 409,
       R"({"error":"Cannot remove browser stream from protected bus","busName":"Monitor"})"},
      {"service bus", [] { throw BusServiceError::busNotFound(); }, 404, R"({"error":"Bus not found"})"},
      {"service send", [] { throw BusServiceError::sourceNotFound(); }, 404, R"({"error":"Bus or source not found"})"},
      {"duplicate name", [] { throw BusStoreError::duplicateName("Stage"); }, 409,
       R"({"error":"Bus name already exists: Stage"})"},
      {"store bus", [] { throw BusStoreError::notFound(kBus); }, 404,
       R"({"error":"Bus not found: AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"})"},
      {"store send", [] { throw BusStoreError::sourceNotFound(kBus, kOther); }, 404, nullptr},
      {"store consumer", [] { throw BusStoreError::consumerNotFound(kBus, kOther); }, 404, nullptr},
      {"track taken", [] { throw BusStoreError::trackAlreadyInBus(3, "Stage"); }, 409,
       R"({"error":"Track 3 already exists in bus Stage"})"},
      {"io", [] { throw BusStoreError::ioError("disk\x01"); }, 500, R"({"error":"IO error: disk\u0001"})"},
      {"track range", [] { throw BusStoreError::trackOutOfRange(300); }, 400,
       R"({"error":"Track id must be between 1 and 256: 300"})"},
      {"duplicate consumer", [] { throw BusStoreError::duplicateConsumer(kOther, "Stage"); }, 409, nullptr},
      {"17th consumer", [] { throw BusStoreError::tooManyConsumers("Stage", 16); }, 409,
       R"({"error":"Bus Stage already has 16 consumers"})"},
      {"not finite", [] { throw BusStoreError::notFinite("gain"); }, 400, nullptr},
      {"unprotect", [] { throw BusStoreError::unprotectProtectedBus("Monitor"); }, 409,
       R"({"error":"Cannot unprotect protected bus: Monitor"})"},
      {"body", [] { throw BusBodyError::missingField("name"); }, 400, R"({"error":"Missing field: name"})"},
      {"over the cap", [] { throw RequestBodyError::tooLarge(BusRouteHelpers::kBodyLimit); }, 413,
       R"({"error": "Request body is larger than the limit of 1048576 bytes"})"},
      // No sentence decides a status: another error is the system's failure.
      {"other", [] { throw std::runtime_error("Thing not found"); }, 500, R"({"error":"Thing not found"})"},
  };
  // The row's name is added to each expectation, since the rows share these lines and a failure
  // would not tell which one broke.
  for (const auto& c : cases) {
    try {
      c.raise();
      // Reached only when `raise` returned without throwing. The failure is not fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << c.name;
    } catch (const std::exception& error) {
      const HTTPResponse answer = BusRouteHelpers::errorResponse(error);
      EXPECT_EQ(answer.status.code, c.status) << c.name;
      // The whole field list is compared, so an additional header fails the row as much as a wrong
      // content type does.
      EXPECT_EQ(answer.headers.fields(), (std::vector<HTTPHeaders::Field>{{"Content-Type", "application/json"}}))
          << c.name;
      // The guard is needed because comparing a std::string with a null pointer is undefined.
      if (c.body != nullptr) {
        EXPECT_EQ(answer.body, c.body) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace zx4
