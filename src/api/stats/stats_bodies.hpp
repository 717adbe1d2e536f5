#pragma once
// The answers of the statistics family, written by hand: the indented
// statistics object, the compact diagnostics object, the legacy CPU object
// and the reset object.

#include <string>

#include "api/stats/performance_counters.hpp"
#include "engine/status/engine_diagnostics.hpp"

namespace zx4::JSONSerializer {

// {
//     "status": "ok",
//     "cpu": {...},
//     "memory": {...}
// }
std::string serializePerformanceStatistics(const PerformanceReading& reading);

// {"running":...,"sampleRate":...,"bufferSize":...,"callback":{...},...}
std::string serializeDiagnostics(const EngineDiagnostics& diagnostics);

// {"status": "ok", "cpuUsagePercent": ..., ...}
std::string serializeLegacyCpuStatistics(const PerformanceReading& reading);

// {"status": "ok", "reset": true}
std::string serializeResetDone();

}  // namespace zx4::JSONSerializer
