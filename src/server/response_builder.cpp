#include "server/response_builder.hpp"

#include "common/gating_error.hpp"
#include "devices/aggregate_device_error.hpp"
#include "devices/audio_device_error.hpp"
#include "engine/engine_configuration_contract.hpp"
#include "engine/engine_errors.hpp"
#include "engine/engine_start_error.hpp"
#include "engine/restart_verdict.hpp"
#include "engine/settings_input_error.hpp"
#include "engine/track_renumber_error.hpp"
#include "naming/declared_couples.hpp"
#include "naming/file_name_pattern_error.hpp"
#include "naming/location_convention.hpp"
#include "naming/track_naming_error.hpp"
#include "recording/recording_coordinator_error.hpp"
#include "settings/monitor_jitter_settings.hpp"
#include "settings/recording_settings.hpp"

namespace zx4::ResponseBuilder {
namespace {

template <typename Error>
bool is(const std::exception& error) {
  return dynamic_cast<const Error*>(&error) != nullptr;
}

HttpStatus deviceStatus(const AudioDeviceError& error) {
  switch (error.kind()) {
    case AudioDeviceErrorCase::invalidDevice: return HttpStatuses::badRequest;
    case AudioDeviceErrorCase::noDevicesFound: return HttpStatuses::notFound;
    case AudioDeviceErrorCase::propertyQueryFailed: break;
  }
  return HttpStatuses::internalServerError;
}

HttpStatus engineStatus(const AudioEngineError& error) {
  switch (error.kind()) {
    case AudioEngineErrorCase::sampleRateNotSupported: return HttpStatuses::badRequest;
    case AudioEngineErrorCase::microphonePermissionDenied: return HttpStatuses::forbidden;
    default: return HttpStatuses::internalServerError;
  }
}

HttpStatus aggregateStatus(const AggregateDeviceError& error) {
  if (error.kind() == AggregateDeviceErrorCase::creationFailed) {
    return HttpStatuses::internalServerError;
  }
  return HttpStatuses::badRequest;
}

}  // namespace

HttpStatus httpStatus(const std::exception& error) {
  using namespace HttpStatuses;
  if (const auto* device = dynamic_cast<const AudioDeviceError*>(&error)) return deviceStatus(*device);
  if (const auto* engine = dynamic_cast<const AudioEngineError*>(&error)) return engineStatus(*engine);
  if (const auto* aggregate = dynamic_cast<const AggregateDeviceError*>(&error)) {
    return aggregateStatus(*aggregate);
  }
  if (is<GatingError>(error)) return conflict;
  if (const auto* recording = dynamic_cast<const RecordingCoordinatorError*>(&error)) {
    return recording->kind() == RecordingCoordinatorErrorCase::trackNotArmed ? conflict
                                                                              : internalServerError;
  }
  if (is<EngineConfigurationError>(error)) return conflict;
  // A start that a stop overtook is a refusal of the moment, like a running
  // engine's.
  if (is<EngineStartError>(error)) return conflict;
  if (is<RecordingSettings::ValidationError>(error)) return badRequest;
  if (is<FileNamePatternError>(error)) return badRequest;
  if (is<TrackNamingError>(error)) return badRequest;
  if (is<LocationConventionError>(error)) return badRequest;
  if (is<TrackLocationError>(error)) return badRequest;
  if (is<TrackRenumberError>(error)) return badRequest;
  if (is<MonitorJitterSettings::ValidationError>(error)) return badRequest;
  // Numbers from a request that are out of range or not finite.
  if (is<SettingsInputError>(error)) return badRequest;
  if (is<EngineRestartError>(error)) return conflict;
  return internalServerError;
}

}  // namespace zx4::ResponseBuilder
