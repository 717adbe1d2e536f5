#pragma once
// The bodies of the NTP and time routes: a server test's result, the
// service's status and the corrected time. Compact, keys in a fixed order,
// dates in UTC with milliseconds.

#include <string>
#include <string_view>

#include "ntp/ntp_probe.hpp"
#include "ntp/ntp_service.hpp"

namespace zx4::NTPJSON {

// {"success":true,"server":...,"serverTime":...,"offsetMs":N,"rttMs":N} or
// {"success":false,"server":...,"error":...}
std::string testResult(std::string_view server, const NTPResult& result);
// {"synced":...,"serverTime":...} then server, offsetMs, rttMs, lastSync and
// error, each only when held.
std::string status(const NTPSyncStatus& status);
// {"time":...,"synced":...,"offsetMs":N}
std::string timeNow(const NTPSyncStatus& status);

}  // namespace zx4::NTPJSON
