#pragma once
// Watches the one device a running engine drives: processor overloads count
// as xruns (on an audio server's device they are the server's, any
// client's: counted the same, but logged as the server's, named by its kind,
// and at most once in a while), and death, a nominal-rate change behind the
// engine's back and a change of an aggregate's active sub-devices are handed
// to the engine through three callbacks. One monitor watches one run.
//
// Listeners run on the hardware's concurrent listener queue, possibly two at
// once. They touch only the render state's xrun counter (an atomic
// increment), property reads, the logger and the callbacks, which are set
// before monitoring starts and not changed while listeners are registered.
// The registration table is changed only by start and stop, from the
// engine's strand. Listeners hold the monitor weakly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio_hardware.hpp"

namespace zx4 {

namespace render {
struct RenderState;
}

class DevicePropertyMonitor : public std::enable_shared_from_this<DevicePropertyMonitor> {
 public:
  using DeviceDied = std::function<void(std::uint32_t deviceID)>;
  using SampleRateChanged = std::function<void(std::uint32_t deviceID, double rate)>;
  using ActiveSubDevicesChanged = std::function<void(std::uint32_t deviceID, int count)>;

  static constexpr std::chrono::seconds kServerXrunLogPeriod{10};

  // `renderState` must outlive the monitor.
  DevicePropertyMonitor(std::shared_ptr<platform::AudioHardware> hardware,
                        render::RenderState* renderState);
  ~DevicePropertyMonitor();
  DevicePropertyMonitor(const DevicePropertyMonitor&) = delete;
  DevicePropertyMonitor& operator=(const DevicePropertyMonitor&) = delete;

  DeviceDied onDeviceDied;
  SampleRateChanged onSampleRateChanged;
  ActiveSubDevicesChanged onActiveSubDevicesChanged;

  // Device 0 is ignored. Otherwise stops any earlier watch, then listens for
  // overloads, death and rate changes, and for an aggregate also its active
  // sub-devices. `serverKind` names the kind of audio server whose device
  // it is ("JACK server"), whose xruns its overloads are; none for the
  // engine's own.
  void startMonitoring(std::uint32_t deviceID, bool isAggregate, std::optional<std::string> serverKind = {});
  // Removes every listener; nothing when not monitoring.
  void stopMonitoring();

  bool isMonitoring() const { return isMonitoring_; }
  std::size_t registeredCount() const { return registeredBlocks_.size(); }

 private:
  void registerListener(std::uint32_t deviceID, std::uint32_t selector);
  void handle(std::uint32_t selector, std::uint32_t deviceID);
  void handleXrun(std::uint32_t deviceID);
  void logServerXrun(std::uint32_t deviceID, std::uint32_t total);
  void handleDeviceAlive(std::uint32_t deviceID);
  void handleSampleRateChange(std::uint32_t deviceID);
  void handleActiveSubDeviceListChange(std::uint32_t deviceID);

  std::shared_ptr<platform::AudioHardware> hardware_;
  render::RenderState* renderState_;
  std::uint32_t monitoredDeviceID_ = 0;
  bool isMonitoring_ = false;
  std::optional<std::string> serverKind_;
  // Server xruns logged: listeners may run two at once.
  std::mutex serverXrunLog_;
  std::optional<std::chrono::steady_clock::time_point> lastServerXrunLine_;
  std::uint32_t serverXrunsUnlogged_ = 0;
  std::map<std::uint32_t, platform::PropertyListener> registeredBlocks_;
};

}  // namespace zx4
