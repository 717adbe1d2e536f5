#pragma once
// The engine's two location-convention operations: the preview, which
// changes nothing, and the update, which checks the candidate, stores it in
// the locations store, then hands it to the engine. Both run on the control
// strand.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/time/time_provider.hpp"
#include "naming/file_naming.hpp"
#include "naming/location_convention.hpp"
#include "naming/location_convention_host.hpp"
#include "naming/location_convention_preview.hpp"
#include "naming/location_store.hpp"

namespace zx4 {

class LocationConventionOperations {
 public:
  LocationConventionOperations(LocationConventionHost& engine, LocationStore& store,
                               std::shared_ptr<const TimeProvider> timeProvider);

  // An empty pattern previews the engine's current convention.
  LocationConventionPreview preview(std::string_view pattern) const;

  // Fails with LocationConventionChangeError (tracks armed or recording),
  // LocationConventionError, TrackNamingError or LocationStoreError; the
  // engine's convention changes only once the store has saved it.
  boost::asio::awaitable<LocationConvention> update(std::string pattern);

  // Reads the registry file again. When the file's convention differs from
  // the engine's, it is held to the same checks as an update (no track
  // armed or recording, no two tracks writing one file name) and handed to
  // the engine; a refusal (LocationReloadError) leaves the registry and the
  // engine as they were. Also fails with LocationStoreError. True when the
  // engine's convention changed.
  boost::asio::awaitable<bool> reloadRegistry();

 private:
  std::string fileNamePattern() const;
  void refuseWhileEngaged() const;
  // The first two tracks that would write one file name under `candidate`.
  std::optional<FileNaming::NameCollision> firstCollision(const LocationConvention& candidate) const;
  void checkReloaded(const LocationConvention& fileConvention) const;

  LocationConventionHost& engine_;
  LocationStore& store_;
  std::shared_ptr<const TimeProvider> timeProvider_;
};

}  // namespace zx4
