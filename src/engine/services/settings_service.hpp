#pragma once
// What the settings routes use of the engine: its copy of the global
// settings to read, and one operation per field a route owns. Each adopts
// its field, writes what the audio thread reads and saves the file; a save
// that fails puts the previous field back and throws the store's error
// (see each engine operation). Runs on the control strand.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "settings/global_settings.hpp"

namespace zx4 {

class AudioEngine;

class SettingsService {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;

  virtual ~SettingsService() = default;

  virtual const GlobalSettings& globalSettings() const = 0;

  // Throws SettingsInputError, FileNamePatternError or TrackNamingError
  // before anything changes.
  virtual Awaitable<void> updateRecordingSettings(RecordingSettings settings) = 0;
  virtual Awaitable<void> updateSyncSettings(SyncSettings settings) = 0;
  virtual Awaitable<void> updateMeteringSettings(MeteringSettings settings) = 0;
  virtual Awaitable<void> updatePanLaw(PanLaw law) = 0;
  virtual Awaitable<void> updateMonitorJitter(MonitorJitterSettings settings) = 0;
  // Saved; read at the next boot.
  virtual Awaitable<void> setAutoArmOnBoot(bool enabled) = 0;
  // Takes effect at once; saved 500 ms after the last of a burst of calls.
  virtual void setMonitoringEnabled(bool enabled) = 0;
};

// The service over `engine`, which it keeps alive.
std::shared_ptr<SettingsService> makeSettingsService(std::shared_ptr<AudioEngine> engine);

}  // namespace zx4
