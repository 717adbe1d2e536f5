#pragma once
// The JSON text of a health verdict and of the diagnostics windows, compact,
// as the levels message, the status object and other messages embed them.

#include <string>

#include "common/json/json_writer.hpp"
#include "engine/health/diagnostics_snapshot.hpp"
#include "engine/health/health_verdict.hpp"

namespace zx4::JSONSerializer {

std::string formatHealth(const HealthVerdict& verdict);

void writeHealth(json::JSONWriter& writer, const HealthVerdict& verdict);
void writeWindowed(json::JSONWriter& writer, const DiagnosticsSnapshot& windowed);

}  // namespace zx4::JSONSerializer
