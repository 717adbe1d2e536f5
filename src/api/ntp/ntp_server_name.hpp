#pragma once
// What the server test accepts as a server: a host name or an address
// literal, nothing that could smuggle other text into a look-up or a log.

#include <string_view>

namespace zx4 {

// 1 to 253 characters of letters, digits, '.', '-' and ':' (IPv6), not
// starting with '.', '-' or ':' unless it is an IPv6 literal ("::1").
bool isPlausibleNTPServerName(std::string_view name);

}  // namespace zx4
