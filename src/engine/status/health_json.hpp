#pragma once
// The JSON text of a health verdict and of the diagnostics windows, compact,
// as the levels message, the status object and other messages embed them.

#include <string>

#include "engine/health/diagnostics_snapshot.hpp"
#include "engine/health/health_verdict.hpp"

namespace zx4::JSONSerializer {

std::string formatHealth(const HealthVerdict& verdict);
std::string formatWindowed(const DiagnosticsSnapshot& windowed);

void appendHealth(std::string& out, const HealthVerdict& verdict);
void appendWindowed(std::string& out, const DiagnosticsSnapshot& windowed);

}  // namespace zx4::JSONSerializer
