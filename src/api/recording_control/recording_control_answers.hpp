#pragma once
// The recording control family's answers: compact objects for its own
// refusals and successes, and the two indented reports (the coordinator's
// counters and one track's recorder status), one member per line.

#include <cstdint>
#include <exception>
#include <optional>

#include "engine/recorder_query.hpp"
#include "server/http_message.hpp"

namespace zx4 {

struct RecordingStats;

namespace RecordingControlAnswers {

// 400 {"error":"Invalid trackId (must be 1-256)"}
HTTPResponse invalidTrackId();
// 404 {"error":"Track <id> not found"}
HTTPResponse trackNotFound(std::uint16_t trackId);
// 500 {"error":"<sentence>"}: a prepare that failed, in the family's compact form.
HTTPResponse prepareFailed(const std::exception& error);
// {"error": "<sentence>"} with the status the error states: a start that failed.
HTTPResponse startFailed(const std::exception& error);

// 200 {"status":"prepared","trackId":<id>}, "recording" and "stopped" alike.
HTTPResponse prepared(std::uint16_t trackId);
HTTPResponse recording(std::uint16_t trackId);
HTTPResponse stopped(std::uint16_t trackId);
// 200 {"status":"all_stopped"}
HTTPResponse allStopped();

// 200 {"active":false} without a coordinator, else the indented counters.
HTTPResponse stats(const std::optional<RecordingStats>& stats);
// 200 the indented "trackId", "hasRecorder" and "isRecording".
HTTPResponse trackStatus(std::uint16_t trackId, const TrackRecorderStatus& status);

}  // namespace RecordingControlAnswers
}  // namespace zx4
