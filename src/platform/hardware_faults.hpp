#pragma once
// Faults that tests inject into the simulated hardware: a failing status on a
// property call or an output-unit call, input render errors and late
// callbacks. The property and unit tables are guarded by the hardware's lock;
// the render faults are read by the audio thread and are atomics (relaxed:
// they are counters of their own, ordered with nothing else).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/hal_types.hpp"

namespace zx4::platform {

// Which calls a property fault applies to (a bit mask).
namespace PropertyOperation {
inline constexpr unsigned has = 1u << 0;    // the property then seems absent
inline constexpr unsigned size = 1u << 1;   // data-size queries
inline constexpr unsigned get = 1u << 2;    // reads
inline constexpr unsigned set = 1u << 3;    // writes
inline constexpr unsigned listen = 1u << 4; // adding and removing listeners
inline constexpr unsigned reads = size | get;
inline constexpr unsigned all = has | size | get | set | listen;
}  // namespace PropertyOperation

// A failing property call. Status kStatusOk makes a read succeed without
// delivering a value.
struct PropertyFault {
  ObjectID object = kUnknownObject;  // kUnknownObject: every object
  PropertySelector selector = 0;
  std::optional<PropertyScope> scope;  // none: every scope
  unsigned operations = PropertyOperation::all;
  Status status = HardwareStatus::unspecified;
  int remaining = -1;  // calls left to fail; -1: every call
};

enum class UnitCall {
  findComponent,  // the lookup finds nothing (status ignored)
  newInstance,    // status kStatusOk: success that delivers no instance
  setProperty,
  initialize,
  start,
  stop,
  uninitialize,
};

struct UnitFault {
  UnitCall call = UnitCall::initialize;
  std::optional<std::uint32_t> property;  // for setProperty; none: every property
  std::optional<std::uint32_t> scope;
  std::optional<std::uint32_t> element;
  Status status = HardwareStatus::unspecified;
  int remaining = -1;
};

enum class HardwareCall { createAggregate, destroyAggregate };

struct HardwareFault {
  HardwareCall call = HardwareCall::createAggregate;
  Status status = HardwareStatus::unspecified;
  int remaining = -1;
};

// Not thread-safe: the hardware holds its lock around every use.
class FaultTable {
 public:
  void add(PropertyFault fault) { propertyFaults_.push_back(fault); }
  void add(UnitFault fault) { unitFaults_.push_back(fault); }
  void add(HardwareFault fault) { hardwareFaults_.push_back(fault); }
  void clear();

  // The status the matching fault imposes on this call, if any; counts the
  // call against that fault.
  std::optional<Status> take(ObjectID object, const PropertyAddress& address, unsigned operation);
  std::optional<Status> take(UnitCall call, std::uint32_t property = 0, std::uint32_t scope = 0,
                             std::uint32_t element = 0);
  std::optional<Status> take(HardwareCall call);

 private:
  std::vector<PropertyFault> propertyFaults_;
  std::vector<UnitFault> unitFaults_;
  std::vector<HardwareFault> hardwareFaults_;
};

// Faults the audio thread consumes.
class RenderFaults {
 public:
  void failInputRenders(Status status, int count);
  void delayCallbacks(std::chrono::nanoseconds lateness, int count);
  void clear();

  // Audio thread: the status the next input render must fail with, if any.
  std::optional<Status> takeRenderError();
  // Audio thread: how late the next callback must start (0 when on time).
  std::int64_t takeLatenessNs();

 private:
  std::atomic<Status> renderErrorStatus_{kStatusOk};
  std::atomic<int> renderErrorsLeft_{0};
  std::atomic<std::int64_t> latenessNs_{0};
  std::atomic<int> lateCallbacksLeft_{0};
};

// Holds the output unit's starts where they begin, as a server that answers
// late holds a client's open, until the test lets them go. Thread-safe: the
// starts wait on their own threads.
class StartHold {
 public:
  void hold();
  void release();
  // How many starts wait now.
  std::size_t waiting() const;
  // Returns at once unless held; then once released.
  void pass();

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace zx4::platform
