// The boot's loading of persistence: every store in a fixed order, the
// protected monitor bus, the tracks and the global settings. A store that
// cannot be read is logged and the boot goes on with what the others gave.

#include <exception>
#include <functional>

#include "buses/bus_store.hpp"
#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "lifecycle/engine_lifecycle.hpp"
#include "naming/location_store.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/track_view_store.hpp"

namespace zx4 {
namespace {

void logFailed(std::string_view message, const std::string& error) {
  Log::settings().error(message, {{"error", error}});
}

void logCount(std::string_view message, std::size_t count) {
  Log::settings().info(message, {{"count", static_cast<long long>(count)}});
}

void logLabels(std::size_t inputs, std::size_t outputs) {
  Log::settings().info("HW labels loaded",
                       {{"inputs", static_cast<long long>(inputs)}, {"outputs", static_cast<long long>(outputs)}});
}

void logGlobalSettings(bool monitoring) {
  Log::settings().info("Global settings loaded", {{"monitoring", monitoring}});
}

// Runs `load`; on failure logs `failure` and returns false.
asio::awaitable<bool> attempt(std::string_view failure, std::function<asio::awaitable<void>()> load) {
  std::string error;
  try {
    co_await load();
    co_return true;
  } catch (const std::exception& thrown) {
    error = thrown.what();
  }
  logFailed(failure, error);
  co_return false;
}

// A file that could not be decoded has been moved aside: reading again finds
// no file and gives the store its defaults, so nothing the operator had is
// overwritten and the boot goes on from a known state.
asio::awaitable<void> retryFromDefaults(std::function<asio::awaitable<void>()> load) {
  try {
    co_await load();
  } catch (const std::exception&) {
    // Already reported by the first attempt; the store keeps what it holds.
  }
}

}  // namespace

asio::awaitable<void> EngineLifecycle::loadPersistence() {
  co_await contract_.enter(LifecycleStage::persistenceLoaded);
  auto& engine = *services_.audioEngine;

  auto& locations = *services_.locationStore;
  if (co_await attempt("Failed to load locations", [&] { return locations.load(); })) {
    logCount("Locations loaded", locations.all().size());
  }
  engine.adoptLocationConvention(locations.convention());

  auto& views = *services_.trackViewStore;
  if (co_await attempt("Failed to load views", [&] { return views.load(); })) {
    logCount("Views loaded", views.all().size());
  } else {
    co_await retryFromDefaults([&] { return views.load(); });
  }

  auto& labels = *services_.hwLabelStore;
  if (co_await attempt("Failed to load HW labels", [&] { return labels.load(); })) {
    logLabels(labels.allInputs().size(), labels.allOutputs().size());
  }

  auto& buses = *services_.busStore;
  const bool busesRead = co_await attempt("Failed to load buses", [&] { return buses.load(); });
  if (!busesRead) co_await retryFromDefaults([&] { return buses.load(); });
  // The monitor bus is guaranteed even when the file had to be set aside.
  const bool monitorReady = co_await attempt("Failed to load buses", [&]() -> asio::awaitable<void> {
    co_await buses.ensureProtectedMonitorExists();
    co_await buses.ensureMonitorIsListenable();
  });
  if (busesRead && monitorReady) logCount("Buses loaded", buses.all().size());

  if (co_await attempt("Failed to load tracks", [&] { return engine.loadTracksFromSettings(); })) {
    logCount("Tracks loaded", engine.renderView().activeTrackCount());
  }

  if (co_await attempt("Failed to load global settings", [&]() -> asio::awaitable<void> {
        co_await engine.loadGlobalSettings();
      })) {
    logGlobalSettings(engine.cachedGlobalSettings().monitoringEnabled);
  }
}

}  // namespace zx4
