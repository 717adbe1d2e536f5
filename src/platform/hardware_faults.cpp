/*
 * Decides whether a simulated call fails, runs late or has to wait. The table lookups find the
 * first fault that matches a call and hand it to consume, which counts the call and drops a
 * used-up fault. Render faults use atomic counters instead, so the audio thread takes them without
 * a lock. StartHold blocks callers on a condition variable until the hold is lifted.
 */
#include "platform/hardware_faults.hpp"

#include <algorithm>

namespace zx4::platform {
namespace {

template <typename Fault>
std::optional<Status> consume(std::vector<Fault>& faults, typename std::vector<Fault>::iterator it) {
  if (it == faults.end()) return std::nullopt;
  // Copied before the erase, which destroys the fault. With remaining at 2, the second matching
  // call brings it to 0 and removes the fault; -1 is never counted down.
  const Status status = it->status;
  if (it->remaining > 0 && --it->remaining == 0) faults.erase(it);
  return status;
}

// Takes one from a positive counter; false when it was already 0.
bool takeOne(std::atomic<int>& counter) {
  int left = counter.load(std::memory_order_relaxed);
  while (left > 0) {
    // A failed exchange reloads left, so the loop tests the fresh value and the counter cannot
    // drop below 0.
    if (counter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace

void FaultTable::clear() {
  propertyFaults_.clear();
  unitFaults_.clear();
  hardwareFaults_.clear();
}

std::optional<Status> FaultTable::take(ObjectID object, const PropertyAddress& address,
                                       unsigned operation) {
  // Faults are tried in the order they were added, so an earlier one for every object wins over a
  // later one for this object until it is used up.
  const auto it = std::find_if(propertyFaults_.begin(), propertyFaults_.end(), [&](const auto& f) {
    return (f.object == kUnknownObject || f.object == object) && f.selector == address.selector &&
           (!f.scope || *f.scope == address.scope) && (f.operations & operation) != 0;
  });
  return consume(propertyFaults_, it);
}

std::optional<Status> FaultTable::take(UnitCall call, std::uint32_t property, std::uint32_t scope,
                                       std::uint32_t element) {
  const auto it = std::find_if(unitFaults_.begin(), unitFaults_.end(), [&](const auto& f) {
    return f.call == call && (!f.property || *f.property == property) &&
           (!f.scope || *f.scope == scope) && (!f.element || *f.element == element);
  });
  return consume(unitFaults_, it);
}

std::optional<Status> FaultTable::take(HardwareCall call) {
  const auto it = std::find_if(hardwareFaults_.begin(), hardwareFaults_.end(),
                               [&](const auto& f) { return f.call == call; });
  return consume(hardwareFaults_, it);
}

void RenderFaults::failInputRenders(Status status, int count) {
  renderErrorStatus_.store(status, std::memory_order_relaxed);
  renderErrorsLeft_.store(count, std::memory_order_relaxed);
}

void RenderFaults::delayCallbacks(std::chrono::nanoseconds lateness, int count) {
  latenessNs_.store(lateness.count(), std::memory_order_relaxed);
  lateCallbacksLeft_.store(count, std::memory_order_relaxed);
}

void RenderFaults::clear() {
  // Zero counters are enough: the stored status and lateness are read only after a count was
  // taken.
  renderErrorsLeft_.store(0, std::memory_order_relaxed);
  lateCallbacksLeft_.store(0, std::memory_order_relaxed);
}

std::optional<Status> RenderFaults::takeRenderError() {
  if (!takeOne(renderErrorsLeft_)) return std::nullopt;
  return renderErrorStatus_.load(std::memory_order_relaxed);
}

std::int64_t RenderFaults::takeLatenessNs() {
  if (!takeOne(lateCallbacksLeft_)) return 0;
  return latenessNs_.load(std::memory_order_relaxed);
}

void StartHold::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void StartHold::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

std::size_t StartHold::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void StartHold::pass() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // The wait gives up the mutex, so waiting, hold and release can run meanwhile. When nothing is
  // held, the mutex stays locked throughout and the brief increment is not seen.
  released_.wait(lock, [this] { return !held_; });
  --waiting_;
}

}  // namespace zx4::platform
