#pragma once
// What the location-convention operations need of the engine. The engine
// implements this on the control strand: it gives its track table, its
// stored file-name pattern, its copy of the convention and the counts of
// engaged tracks, and adopts a new convention.

#include <string>
#include <vector>

#include "common/typed_error.hpp"
#include "naming/location_convention.hpp"
#include "tracks/track.hpp"

namespace zx4 {

struct EngagedTrackCounts {
  int armed = 0;      // render-core state 1
  int recording = 0;  // render-core states 2 and 3
  bool any() const { return armed > 0 || recording > 0; }
};

class LocationConventionHost {
 public:
  virtual ~LocationConventionHost() = default;

  // Every track of the table, in any order.
  virtual std::vector<Track> tracksForNaming() const = 0;
  // The recording settings' file-name pattern as stored; may be empty.
  virtual std::string storedFileNamePattern() const = 0;
  virtual const LocationConvention& locationConvention() const = 0;
  virtual EngagedTrackCounts engagedTrackCounts() const = 0;
  // Makes `convention` the engine's and, when it holds a recording
  // coordinator, drops it (logging "RecordingCoordinator invalidated for the
  // new location convention" at debug level), so that the next recording is
  // named with it. Called only while no track is armed or recording.
  virtual void adoptLocationConvention(const LocationConvention& convention) = 0;
};

enum class LocationConventionChangeErrorCase { recordingActive };

// A convention change refused while tracks are armed or recording: adopting
// it drops the recording coordinator, which would end those recordings.
class LocationConventionChangeError : public TypedError<LocationConventionChangeErrorCase> {
 public:
  explicit LocationConventionChangeError(EngagedTrackCounts engaged)
      : TypedError(LocationConventionChangeErrorCase::recordingActive,
                   "Cannot change location convention while recording or armed"),
        engaged_(engaged) {}

  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::conflict; }
  int armedTracks() const { return engaged_.armed; }
  int recordingTracks() const { return engaged_.recording; }

 private:
  EngagedTrackCounts engaged_;
};

}  // namespace zx4
