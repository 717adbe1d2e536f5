/*
 * Walks the system's interface list and turns the IPv4 addresses that pass the filter into text,
 * keeping the first of any duplicates.
 */
#include "tls/machine_addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace zx4 {

std::vector<std::string> activeNonLoopbackIPv4(const ifaddrs* list) {
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
    // An interface without an address has a null pointer here, so that is tested before the
    // family.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char host[1025];
    // The numeric flag formats the address without a name lookup.
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
      continue;
    }
    const std::string text = host;
    if (text.empty() || text.starts_with("127.")) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(text);
  }
  return addresses;
}

std::vector<std::string> activeNonLoopbackIPv4() {
  ifaddrs* list = nullptr;
  // A failed query looks like a machine without addresses, for which machineDrift reports no
  // drift.
  if (::getifaddrs(&list) != 0) return {};
  // The result holds copied strings, so the list can be freed before it is returned.
  auto addresses = activeNonLoopbackIPv4(list);
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace zx4
