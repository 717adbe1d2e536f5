/*
 * Errors of many kinds are thrown and caught as std::exception, and the status that httpStatus
 * chooses for them is compared with a table. A second test compares whole statuses, reason phrase
 * included, and a third follows one refusal through both its status and the JSON body that
 * serializeError writes. The mapping thus has to work from the error's dynamic type and the case
 * it holds, since the caller passes a plain reference to the base.
 */
#include "server/response_builder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "common/gating_error.hpp"
#include "devices/aggregate_device_error.hpp"
#include "devices/audio_device_error.hpp"
#include "devices/audio_engine_error.hpp"
#include "engine/engine_configuration_contract.hpp"
#include "engine/engine_start_error.hpp"
#include "engine/restart_verdict.hpp"
#include "engine/settings_input_error.hpp"
#include "engine/track_renumber_error.hpp"
#include "naming/declared_couples.hpp"
#include "naming/file_name_pattern_error.hpp"
#include "naming/location_convention.hpp"
#include "naming/track_naming_error.hpp"
#include "recording/recording_coordinator_error.hpp"
#include "recording/track_recorder_error.hpp"
#include "server/json_serializer.hpp"
#include "settings/monitor_jitter_settings.hpp"
#include "settings/recording_settings.hpp"

namespace zx4 {
namespace {

// The row holds a function that throws, not the error itself, so that unrelated error types fit in
// one table.
struct StatusCase {
  const char* name;
  std::function<void()> raise;
  int status;
};

TEST(ResponseBuilder, MapsEachErrorKindToItsStatus) {
  // The type alone does not settle the status: AudioDeviceError gives 500, 400 or 404 by its case,
  // and TrackRecorderError 409 or 500. Input that cannot be accepted maps to 400, and a clash with
  // the present state, such as a running engine, to 409.
  const StatusCase cases[] = {
      {"device query", [] { throw AudioDeviceError::propertyQueryFailed(-50); }, 500},
      {"invalid device", [] { throw AudioDeviceError::invalidDevice(9); }, 400},
      {"no devices", [] { throw AudioDeviceError::noDevicesFound(); }, 404},
      {"rate", [] { throw AudioEngineError::sampleRateNotSupported(12345.0, "48000"); }, 400},
      {"microphone", [] { throw AudioEngineError::microphonePermissionDenied(); }, 403},
      {"component", [] { throw AudioEngineError::componentNotFound(); }, 500},
      {"start", [] { throw AudioEngineError::startFailed(-1); }, 500},
      {"aggregate creation", [] { throw AggregateDeviceError::creationFailed(-1); }, 500},
      {"aggregate input", [] { throw AggregateDeviceError::cannotGetInputUID(3); }, 400},
      {"gating", [] { throw GatingError::operationNotAllowedWhileRunning("x"); }, 409},
      {"configuration", [] { throw EngineConfigurationError::engineAlreadyRunning(); }, 409},
      {"renumber", [] { throw TrackRenumberError::noTracksGiven(); }, 400},
      {"not armed", [] { throw RecordingCoordinatorError::trackNotArmed(3); }, 409},
      {"no recorder", [] { throw RecordingCoordinatorError::recorderNotFound(3); }, 500},
      {"start overtaken", [] { throw EngineStartError::interrupted(); }, 409},
      {"restart engaged", [] { throw EngineRestartError::tracksEngaged(1, 0); }, 409},
      {"settings input", [] { throw SettingsInputError::levelOutOfRange("gainDb", 1e6f); }, 400},
      {"recording settings", [] { throw RecordingSettings::ValidationError::emptyPrimaryPath(); }, 400},
      {"jitter", [] { throw MonitorJitterSettings::ValidationError::ceilingNotAboveTarget(40, 20); }, 400},
      {"file name pattern", [] { throw FileNamePatternError("{x}", {}); }, 400},
      {"location convention", [] { throw LocationConventionError("{x}", {}); }, 400},
      {"track location", [] { throw TrackLocationError::roomMissing("Studio"); }, 400},
      {"track naming",
       [] { throw TrackNamingError(TrackNamingErrorCase::tracksShareTheSameName, FileNaming::NameCollision{}); },
       400},
      // A start refused while the previous take is still being closed is a
      // refusal of the moment, not a failure of the system.
      {"previous take closing", [] { throw TrackRecorderError::previousTakeNotClosed(3); }, 409},
      {"writer failed", [] { throw TrackRecorderError::writerThreadFailed(3); }, 500},
      {"other", [] { throw std::runtime_error("other"); }, 500},
  };
  for (const auto& c : cases) {
    try {
      // The check sits in the catch block, so a new row has to throw, and throw something derived
      // from std::exception.
      c.raise();
    } catch (const std::exception& error) {
      // The error was caught by reference, which keeps its dynamic type. A copy into
      // std::exception would lose what the mapping goes by.
      EXPECT_EQ(ResponseBuilder::httpStatus(error).code, c.status) << c.name;
    }
  }
}

TEST(ResponseBuilder, StatusesCarryTheirReasonPhrases) {
  // Here the phrase is compared along with the code; the table above looks at the code only.
  EXPECT_EQ(ResponseBuilder::httpStatus(AudioDeviceError::noDevicesFound()),
            (HTTPStatus{404, "Not Found"}));
  EXPECT_EQ(ResponseBuilder::httpStatus(AudioEngineError::microphonePermissionDenied()),
            (HTTPStatus{403, "Forbidden"}));
  // A plain runtime_error matches none of the project's own kinds and ends at the general 500.
  EXPECT_EQ(ResponseBuilder::httpStatus(std::runtime_error("x")),
            (HTTPStatus{500, "Internal Server Error"}));
}

TEST(ResponseBuilder, GatingRefusalAsTheOperatorSeesIt) {
  const auto gating = GatingError::operationNotAllowedWhileRunning("setBufferSize");
  EXPECT_EQ(ResponseBuilder::httpStatus(gating), HTTPStatuses::conflict);
  // The text is compared byte for byte, with the space after the colon. The operation stands in
  // single quotes, which JSON does not need escaped.
  EXPECT_EQ(JSONSerializer::serializeError(gating),
            R"({"error": "Operation 'setBufferSize' not allowed while engine is running"})");
}

}  // namespace
}  // namespace zx4
