#pragma once
// Property listeners of the simulated hardware: who listens to which property
// of which object, and the delivery of notifications on a small concurrent
// pool of their own. Two deliveries may run at the same time, also for the
// same listener. A listener that has been removed is never called again:
// removal waits for a delivery in progress on another thread (a listener that
// removes itself from inside its own call does not wait for itself).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/dispatch_pool.hpp"
#include "platform/hal_types.hpp"

namespace zx4::platform {

// Called with the object and the addresses that changed.
using PropertyListenerFunction =
    std::function<void(ObjectID, const std::vector<PropertyAddress>&)>;
// A listener is identified by this pointer: exactly the listener added for an
// address is the one that removes it.
using PropertyListener = std::shared_ptr<const PropertyListenerFunction>;

inline constexpr PropertySelector kWildcardSelector = fourCharCode("****");
inline constexpr PropertyScope kWildcardScope = fourCharCode("****");
inline constexpr PropertyElement kWildcardElement = 0xFFFFFFFFu;

class PropertyListeners {
 public:
  explicit PropertyListeners(unsigned deliveryThreads);
  ~PropertyListeners();

  void add(ObjectID object, const PropertyAddress& address, PropertyListener listener);
  // False when that listener is not registered for that address.
  bool remove(ObjectID object, const PropertyAddress& address, const PropertyListener& listener);
  // The object is gone: its listeners are dropped without being called.
  void removeAllOf(ObjectID object);
  // Queues one delivery for every listener whose address matches.
  void notify(ObjectID object, const PropertyAddress& changed);
  // Stops delivering; queued deliveries still run.
  void shutdown();

  std::size_t countFor(ObjectID object) const;

 private:
  struct Registration {
    ObjectID object;
    PropertyAddress address;
    PropertyListener listener;
    std::atomic<bool> removed{false};
    std::shared_mutex deliveries;  // shared while a delivery runs
  };

  static bool matches(const PropertyAddress& registered, const PropertyAddress& changed);
  static void retire(Registration& registration);
  static void deliver(const std::shared_ptr<Registration>& registration,
                      const PropertyAddress& changed);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
  DispatchPool pool_;
};

}  // namespace zx4::platform
