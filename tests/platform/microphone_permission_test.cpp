/*
 * Checks that capture counts as authorised from the start, and that a request made while the
 * status is undecided gets its answer on another thread, with the status following that answer.
 */
#include "platform/microphone_permission.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zx4::platform {
namespace {

class MicrophonePermissionTest : public ::testing::Test {
 protected:
  // Status and answer are set through static calls, so without the reset one test's choice would
  // carry over into the next.
  ~MicrophonePermissionTest() override { MicrophonePermission::reset(); }
};

TEST_F(MicrophonePermissionTest, AuthorisedByDefault) {
  EXPECT_EQ(MicrophonePermission::authorizationStatus(), CaptureAuthorization::authorized);
}

TEST_F(MicrophonePermissionTest, AnUndecidedRequestIsAnsweredLaterOnAnotherThread) {
  for (const bool granted : {true, false}) {
    MicrophonePermission::setAuthorizationStatus(CaptureAuthorization::notDetermined);
    MicrophonePermission::setRequestAnswer(granted);
    std::promise<std::pair<bool, std::thread::id>> answered;
    MicrophonePermission::requestAccess(
        [&](bool answer) { answered.set_value({answer, std::this_thread::get_id()}); });
    // Blocks until the callback has answered, so the status below is read after the decision.
    const auto [answer, thread] = answered.get_future().get();
    EXPECT_EQ(answer, granted);
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(MicrophonePermission::authorizationStatus(),
              granted ? CaptureAuthorization::authorized : CaptureAuthorization::denied);
  }
}

}  // namespace
}  // namespace zx4::platform
