#pragma once
// The bodies of the TLS family, compact with keys in a fixed order: the TLS
// screen {"mode":{fact},"origin":{fact},"coverage":{fact},"canRegenerate":
// true|false,"modeSwitch":{"mode":...,"label":...,"described":...}|null},
// and the family's error object {"error":"<reason>","tone":"warning"}.

#include <string>
#include <string_view>

#include "common/machine_report.hpp"
#include "tls/tls_screen_report.hpp"

namespace zx4::JSONSerializer {

std::string serializeTlsScreen(const TLSScreenReport& report);
std::string serializeTlsError(std::string_view reason, MachineCondition::Tone tone);

}  // namespace zx4::JSONSerializer
