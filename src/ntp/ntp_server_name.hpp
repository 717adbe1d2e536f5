#pragma once
// What counts as an NTP server: a host name or an address literal, nothing
// that could smuggle other text into a look-up or a log. The server test and
// the sync settings refuse other text with one message; the service never
// asks a server whose stored name breaks the rule.

#include <string_view>

namespace zx4 {

inline constexpr std::string_view kImplausibleNTPServerMessage =
    "Invalid NTP server: give a host name or an IP address (letters, digits, '.', '-', ':').";

// 1 to 253 characters of letters, digits, '.', '-' and ':' (IPv6), not
// starting with '.', '-' or ':' unless it is an IPv6 literal ("::1").
bool isPlausibleNTPServerName(std::string_view name);

}  // namespace zx4
