#pragma once
// The route families' own refusal body, {"error":"<message>"} with no space
// after the colon (the generic error object, with its space, is
// JSONSerializer::serializeError).

#include <string_view>

#include "server/http_message.hpp"

namespace zx4 {

HTTPResponse compactError(HTTPStatus status, std::string_view message);

// 409 for a change refused while tracks are armed or recording: "Cannot
// change <what> while recording or armed", the code "RECORDING_ACTIVE" and
// both counts, so a client can say what holds the change back.
HTTPResponse recordingActiveError(std::string_view what, int armedTracks, int recordingTracks);

}  // namespace zx4
