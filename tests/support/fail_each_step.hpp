#pragma once
// Failure at step n of an operation, for n = 0, 1, 2, … until the operation
// runs without reaching its failure: a file-operations object counts its
// calls through a StepFault and fails the armed one, and the test checks
// after every failed run that nothing was lost or half-written. This walks
// every failure point of an operation, including those nobody thought to
// name.

#include <gtest/gtest.h>

#include <atomic>

namespace zx4::test {

class StepFault {
 public:
  // The operation counted as `step` (0: the first from now) fails.
  void failAt(int step) {
    count_ = 0;
    fired_ = false;
    target_ = step;
  }
  void disarm() { target_ = -1; }
  bool fired() const { return fired_; }

  // Counts one operation; true when it is the one to fail (which disarms).
  bool strikes() {
    const int target = target_.load();
    if (target < 0 || count_++ != target) return false;
    target_ = -1;
    fired_ = true;
    return true;
  }

 private:
  std::atomic<int> target_{-1};
  std::atomic<int> count_{0};
  std::atomic<bool> fired_{false};
};

// For step = 0, 1, 2, …: `prepare()` builds a fresh state with `fault`
// disarmed, then `operation()` runs with the fault armed at that step and
// checks the outcome (a failure reported and nothing changed when
// fault.fired(), the whole result otherwise). Stops after the first run that
// reached no failure and returns its step: how many counted operations the
// whole operation took.
template <typename Prepare, typename Operation>
int failEachStepUntilSuccess(StepFault& fault, Prepare prepare, Operation operation, int limit = 200) {
  for (int step = 0; step < limit; ++step) {
    SCOPED_TRACE(::testing::Message() << "failing step " << step);
    fault.disarm();
    prepare();
    fault.failAt(step);
    operation();
    const bool fired = fault.fired();
    fault.disarm();
    if (!fired) return step;
  }
  ADD_FAILURE() << "the operation still reached a failure after " << limit << " steps";
  return limit;
}

}  // namespace zx4::test
