#pragma once
// The recording settings routes' refusals, each with its log record: a
// change while tracks are engaged, a body that cannot be used, a value the
// settings or the engine refuse, and a failure of the save itself.

#include <exception>
#include <string_view>

#include "engine/track_table.hpp"
#include "server/http_message.hpp"

namespace zx4::RecordingSettingsAnswers {

// Which route answers, for its log records and body refusal.
enum class Change { put, patch };

// 409 {"error":"Cannot change settings while recording or armed",
// "code":"RECORDING_ACTIVE","armedTracks":N,"recordingTracks":N}.
HTTPResponse recordingActive(const TrackStateStats& stats);

// A body that cannot be read, parsed or decoded: 400, compact.
HTTPResponse unusableBody(Change change, const std::exception& error);

// A value refused by the settings' rules, the folder rule or the engine:
// 400 with the error object. Any other error (the save failing): the status
// the error states, 500 when it states none.
HTTPResponse refused(Change change, const std::exception& error);

}  // namespace zx4::RecordingSettingsAnswers
