#pragma once
// What the naming routes use of the engine: the previews of the file-name
// pattern and of a location convention, and the convention itself, changed
// by a request or taken from the locations file again. A convention the
// engine adopts reaches the clients' naming report before the call returns.
// Runs on the control strand.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "naming/file_name_preview.hpp"
#include "naming/location_convention.hpp"
#include "naming/location_convention_host.hpp"
#include "naming/location_convention_preview.hpp"

namespace zx4 {

class AudioEngine;

class NamingService {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;

  virtual ~NamingService() = default;

  // An empty pattern previews the stored one (or the default).
  virtual FileNamePreview fileNamePreview(std::string_view pattern) const = 0;
  virtual LocationConventionPreview conventionPreview(std::string_view pattern) const = 0;
  virtual const LocationConvention& convention() const = 0;
  // The convention changes only while none is engaged.
  virtual EngagedTrackCounts engagedTrackCounts() const = 0;
  // Throw what LocationConventionOperations::update and reloadRegistry
  // throw; a reload answers true when the file's convention replaced the
  // engine's.
  virtual Awaitable<LocationConvention> updateConvention(std::string pattern) = 0;
  virtual Awaitable<bool> reloadLocations() = 0;
};

// The service over `engine`, which it keeps alive.
std::shared_ptr<NamingService> makeNamingService(std::shared_ptr<AudioEngine> engine);

}  // namespace zx4
