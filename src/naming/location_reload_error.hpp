#pragma once
// The refusal of a registry reload whose file holds another location
// convention than the engine's, when the engine cannot take it: tracks are
// armed or recording (adopting it would end their recordings), or two
// tracks would write the same file name under it. The registry in memory
// and the engine's convention stay as they were.

#include <string>

#include "common/typed_error.hpp"
#include "naming/location_convention.hpp"

namespace zx4 {

enum class LocationReloadErrorCase { recordingActive, conventionCollides };

class LocationReloadError : public TypedError<LocationReloadErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::conflict; }

  static LocationReloadError recordingActive(const LocationConvention& fileConvention) {
    return {LocationReloadErrorCase::recordingActive,
            "Locations not reloaded: the file's location convention '" + fileConvention.pattern() +
                "' cannot be adopted while tracks are armed or recording"};
  }

  // `reason` is the naming refusal's sentence.
  static LocationReloadError conventionCollides(const LocationConvention& fileConvention,
                                                const std::string& reason) {
    return {LocationReloadErrorCase::conventionCollides,
            "Locations not reloaded: the file's location convention '" + fileConvention.pattern() +
                "' does not distinguish two tracks: " + reason};
  }

 private:
  using TypedError::TypedError;
};

}  // namespace zx4
