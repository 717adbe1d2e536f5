// What a view store error tells the routes: the status a request failing
// with it answers, and the case and value its log record names.

#include <gtest/gtest.h>

#include <string>

#include "settings/track_view_store_error.hpp"

namespace zx4 {
namespace {

TEST(TrackViewStoreErrorTest, EachCaseStatesItsStatusAndNamesItselfWithWhatItCarries) {
  const UUID id = *UUID::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
  struct Case {
    TrackViewStoreError error;
    HTTPStatus status;
    std::string caseText;
  };
  const Case cases[] = {
      {TrackViewStoreError::emptyName(), HTTPStatuses::badRequest, "emptyName"},
      {TrackViewStoreError::notFound(id), HTTPStatuses::notFound, "notFound(BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB)"},
      {TrackViewStoreError::duplicateName("Drums \"A\""), HTTPStatuses::conflict, R"(duplicateName("Drums "A""))"},
      {TrackViewStoreError::ioError("Failed to save views: disk full"), HTTPStatuses::internalServerError,
       R"(ioError("Failed to save views: disk full"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.httpStatus(), c.status) << c.caseText;
    EXPECT_EQ(c.error.caseText(), c.caseText);
  }
}

}  // namespace
}  // namespace zx4
