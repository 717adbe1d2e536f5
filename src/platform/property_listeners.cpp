/*
 * Keeps a list of shared registrations and calls the matching listeners on pool threads. A change
 * is matched under `mutex_`, then posted as one task per registration, so no listener runs with
 * that mutex held. Removal works in two steps: the registration leaves the list under the mutex,
 * then is retired under its own lock, which each delivery holds shared.
 */
#include "platform/property_listeners.hpp"

#include <algorithm>

namespace zx4::platform {
namespace {

// The registration whose delivery this thread is running, so that a listener
// removing itself does not wait for its own call to end.
thread_local const void* deliveringOnThisThread = nullptr;

}  // namespace

PropertyListeners::PropertyListeners(unsigned deliveryThreads)
    : pool_(deliveryThreads, "zx4-hal-notify") {}

PropertyListeners::~PropertyListeners() { shutdown(); }

void PropertyListeners::shutdown() { pool_.shutdown(); }

void PropertyListeners::add(ObjectID object, const PropertyAddress& address,
                            PropertyListener listener) {
  auto registration = std::make_shared<Registration>();
  registration->object = object;
  registration->address = address;
  registration->listener = std::move(listener);
  std::lock_guard lock(mutex_);
  // Duplicates are kept: a listener added twice for an address is called twice per change and
  // takes two removals.
  registrations_.push_back(std::move(registration));
}

bool PropertyListeners::remove(ObjectID object, const PropertyAddress& address,
                               const PropertyListener& listener) {
  std::shared_ptr<Registration> found;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& r) {
      return r->object == object && r->address == address && r->listener == listener;
    });
    if (it == registrations_.end()) return false;
    found = *it;
    registrations_.erase(it);
  }
  // Runs after `mutex_` is released: a delivery being waited for may itself be calling `add` or
  // `remove`, and would never end if this thread still held the mutex.
  retire(*found);
  return true;
}

void PropertyListeners::removeAllOf(ObjectID object) {
  std::vector<std::shared_ptr<Registration>> gone;
  {
    std::lock_guard lock(mutex_);
    // A partition keeps the dropped registrations intact at the tail, where `std::remove_if` would
    // leave unspecified values; they are still needed for retiring.
    const auto firstGone = std::stable_partition(
        registrations_.begin(), registrations_.end(),
        [&](const auto& registration) { return registration->object != object; });
    gone.assign(firstGone, registrations_.end());
    registrations_.erase(firstGone, registrations_.end());
  }
  for (const auto& registration : gone) retire(*registration);
}

void PropertyListeners::notify(ObjectID object, const PropertyAddress& changed) {
  std::vector<std::shared_ptr<Registration>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& registration : registrations_) {
      if (registration->object == object && matches(registration->address, changed)) {
        targets.push_back(registration);
      }
    }
  }
  for (auto& registration : targets) {
    // The task owns a reference to the registration and a copy of the address, so both outlive a
    // removal or the caller's return.
    pool_.post([registration = std::move(registration), changed] { deliver(registration, changed); });
  }
}

std::size_t PropertyListeners::countFor(ObjectID object) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(registrations_.begin(), registrations_.end(),
                    [&](const auto& registration) { return registration->object == object; }));
}

// Wildcards count on the registered side only: a registration with wildcard scope and element 0
// matches a change of its selector in any scope, but not on element 1.
bool PropertyListeners::matches(const PropertyAddress& registered,
                                const PropertyAddress& changed) {
  const bool selector =
      registered.selector == kWildcardSelector || registered.selector == changed.selector;
  const bool scope = registered.scope == kWildcardScope || registered.scope == changed.scope;
  const bool element =
      registered.element == kWildcardElement || registered.element == changed.element;
  return selector && scope && element;
}

void PropertyListeners::retire(Registration& registration) {
  // Set before the wait: a delivery that starts after the wait has ended must already find the
  // flag.
  registration.removed.store(true, std::memory_order_release);
  // This thread holds `deliveries` shared here, so locking it exclusively would deadlock.
  if (deliveringOnThisThread == &registration) return;
  // Taking the lock exclusively waits until no delivery of it is running;
  // every later delivery sees `removed`.
  std::unique_lock wait(registration.deliveries);
}

void PropertyListeners::deliver(const std::shared_ptr<Registration>& registration,
                                const PropertyAddress& changed) {
  // Locked before `removed` is read; the other way round, a removal could finish between the check
  // and the call.
  std::shared_lock running(registration->deliveries);
  if (registration->removed.load(std::memory_order_acquire)) return;
  const void* outer = deliveringOnThisThread;
  deliveringOnThisThread = registration.get();
  try {
    (*registration->listener)(registration->object, {changed});
  } catch (...) {
    // A listener's failure stays inside the listener.
  }
  // Pool threads are reused: a mark left behind would let a later removal on this thread skip its
  // wait.
  deliveringOnThisThread = outer;
}

}  // namespace zx4::platform
