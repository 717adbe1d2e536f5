// What a view store error tells the routes: the status a request failing
// with it answers, and the case and value its log record names.

#include <gtest/gtest.h>

#include <string>

#include "settings/track_view_store_error.hpp"

namespace zx4 {
namespace {

TEST(TrackViewStoreErrorTest, EachCaseStatesItsStatusAndNamesItselfWithWhatItCarries) {
  const Uuid id = *Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
  struct Case {
    TrackViewStoreError error;
    HttpStatus status;
    std::string caseText;
  };
  const Case cases[] = {
      {TrackViewStoreError::emptyName(), HttpStatuses::badRequest, "emptyName"},
      {TrackViewStoreError::notFound(id), HttpStatuses::notFound, "notFound(BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB)"},
      {TrackViewStoreError::duplicateName("Drums \"A\""), HttpStatuses::conflict, R"(duplicateName("Drums "A""))"},
      {TrackViewStoreError::ioError("Failed to save views: disk full"), HttpStatuses::internalServerError,
       R"(ioError("Failed to save views: disk full"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.httpStatus(), c.status) << c.caseText;
    EXPECT_EQ(c.error.caseText(), c.caseText);
  }
}

}  // namespace
}  // namespace zx4
