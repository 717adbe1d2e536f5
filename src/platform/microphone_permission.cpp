/*
 * Simulates the system's capture permission with two process-wide atomics, the current status and
 * the answer a request will get. Requests are posted to one shared queue, which settles the status
 * and then runs the completion.
 */
#include "platform/microphone_permission.hpp"

#include <atomic>

#include "platform/dispatch_pool.hpp"

namespace zx4::platform::MicrophonePermission {
namespace {

std::atomic<CaptureAuthorization> status{CaptureAuthorization::authorized};
std::atomic<bool> answer{true};

DispatchPool& systemQueue() {
  static DispatchPool queue(1, "zx4-permission");
  return queue;
}

}  // namespace

CaptureAuthorization authorizationStatus() { return status.load(std::memory_order_acquire); }

void requestAccess(std::function<void(bool)> completion) {
  systemQueue().post([completion = std::move(completion)] {
    // Read when the task runs, so an answer set after the request was posted can still count.
    const bool granted = answer.load(std::memory_order_acquire);
    // The exchange succeeds only from notDetermined, so a status already decided stays. It
    // precedes the completion, which can therefore read the settled status.
    CaptureAuthorization undecided = CaptureAuthorization::notDetermined;
    status.compare_exchange_strong(
        undecided, granted ? CaptureAuthorization::authorized : CaptureAuthorization::denied,
        std::memory_order_acq_rel);
    if (completion) completion(granted);
  });
}

void setAuthorizationStatus(CaptureAuthorization newStatus) {
  status.store(newStatus, std::memory_order_release);
}

void setRequestAnswer(bool granted) { answer.store(granted, std::memory_order_release); }

void reset() {
  setAuthorizationStatus(CaptureAuthorization::authorized);
  setRequestAnswer(true);
}

}  // namespace zx4::platform::MicrophonePermission
