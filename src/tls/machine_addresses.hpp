#pragma once
// The machine's IPv4 addresses that browsers may use to reach it: those of
// interfaces that are up and running and not loopback, in the order the
// system lists them, each once. The certificate recipe applies the same rule.

#include <string>
#include <vector>

struct ifaddrs;

namespace zx4 {

std::vector<std::string> activeNonLoopbackIPv4();
// The rule applied to a given interface list (for tests).
std::vector<std::string> activeNonLoopbackIPv4(const ifaddrs* list);

}  // namespace zx4
