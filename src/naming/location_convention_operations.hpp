#pragma once
// The engine's two location-convention operations: the preview, which
// changes nothing, and the update, which checks the candidate, stores it in
// the locations store, then hands it to the engine. Both run on the control
// strand.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "common/time/time_provider.hpp"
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

 private:
  std::string fileNamePattern() const;
  void refuseWhileEngaged() const;

  LocationConventionHost& engine_;
  LocationStore& store_;
  std::shared_ptr<const TimeProvider> timeProvider_;
};

}  // namespace zx4
