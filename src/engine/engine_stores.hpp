#pragma once
// The stores the engine reads and writes, shared with the server and the
// services; each one not given is created on its default file in the state
// directory. Nothing is read when the engine is built.

#include <memory>

namespace zx4 {

class AudioConfigStore;
class BusStore;
class GlobalSettingsStore;
class HWLabelStore;
class LocationStore;
class SettingsStore;

struct EngineStores {
  // The tracks, the wanted audio configuration and the global settings.
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<AudioConfigStore> audioConfig;
  std::shared_ptr<GlobalSettingsStore> globalSettings;
  // The buses and the hardware labels their routing names.
  std::shared_ptr<BusStore> buses;
  std::shared_ptr<HWLabelStore> hwLabels;
  // The declared locations, which are read on the blocking pool.
  std::shared_ptr<LocationStore> locations;
};

}  // namespace zx4
