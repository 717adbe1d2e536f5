#pragma once
// The answers of the location routes when something is refused or fails.
// A registry refusal answers the status its error states (httpStatus())
// with the compact {"error":"<sentence>"}; the routes' own refusals use the
// same compact form; a convention change refused while tracks are armed or
// recording answers 409 with the counts, as the recording settings do.

#include <cstddef>
#include <exception>

#include "naming/location_convention_host.hpp"
#include "naming/location_store_error.hpp"
#include "server/http_message.hpp"

namespace zx4::LocationAnswers {

// The routes' body cap; a longer body is refused like an unreadable one.
inline constexpr std::size_t kBodyLimit = 10'240;

// 400 {"error":"Invalid location ID"}.
HTTPResponse invalidLocationId();
// 404 {"error":"Location not found"}: a lookup that found nothing.
HTTPResponse locationNotFound();
// 400 {"error":"Invalid request body"}.
HTTPResponse invalidBody();
// The registry's refusal with the status it states.
HTTPResponse locationError(const LocationStoreError& error);
// 409 {"error":"Cannot change location convention while recording or armed",
// "code":"RECORDING_ACTIVE","armedTracks":N,"recordingTracks":M}.
HTTPResponse recordingActive(EngagedTrackCounts engaged);
// The generic error object with the status the error states.
HTTPResponse failed(const std::exception& error);

}  // namespace zx4::LocationAnswers
