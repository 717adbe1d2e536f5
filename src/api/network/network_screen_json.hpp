#pragma once
// The network screen's JSON: {"method":<fact>,"addresses":<fact>}, compact.

#include <string>

#include "api/network/network_screen_report.hpp"

namespace zx4::JSONSerializer {

std::string serializeNetworkScreen(const NetworkScreenReport& report);

}  // namespace zx4::JSONSerializer
