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
HttpResponse invalidTrackId();
// 404 {"error":"Track <id> not found"}
HttpResponse trackNotFound(std::uint16_t trackId);
// 500 {"error":"<sentence>"}: a prepare that failed, in the family's compact form.
HttpResponse prepareFailed(const std::exception& error);
// {"error": "<sentence>"} with the status the error states: a start that failed.
HttpResponse startFailed(const std::exception& error);

// 200 {"status":"prepared","trackId":<id>}, "recording" and "stopped" alike.
HttpResponse prepared(std::uint16_t trackId);
HttpResponse recording(std::uint16_t trackId);
HttpResponse stopped(std::uint16_t trackId);
// 200 {"status":"all_stopped"}
HttpResponse allStopped();

// 200 {"active":false} without a coordinator, else the indented counters.
HttpResponse stats(const std::optional<RecordingStats>& stats);
// 200 the indented "trackId", "hasRecorder" and "isRecording".
HttpResponse trackStatus(std::uint16_t trackId, const TrackRecorderStatus& status);

}  // namespace RecordingControlAnswers
}  // namespace zx4
