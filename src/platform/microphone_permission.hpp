#pragma once
// Microphone (audio capture) permission. The simulated system authorises
// capture unless a test says otherwise; a request made while the user has not
// decided yet is answered later, on a system thread, with the answer the test
// chose.

#include <functional>

namespace zx4::platform {

enum class CaptureAuthorization { notDetermined, restricted, denied, authorized };

namespace MicrophonePermission {

CaptureAuthorization authorizationStatus();
// Asks for capture access; `completion` runs on a system thread with the
// answer, which also becomes the status.
void requestAccess(std::function<void(bool granted)> completion);

// Simulation controls.
void setAuthorizationStatus(CaptureAuthorization status);
void setRequestAnswer(bool granted);  // what a request answers (granted by default)
// Back to the defaults (authorised, requests granted), for tests.
void reset();

}  // namespace MicrophonePermission
}  // namespace zx4::platform
