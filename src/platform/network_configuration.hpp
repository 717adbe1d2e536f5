#pragma once
// Where the machine's network configuration says how its primary IPv4
// address is obtained: the counterpart of the system configuration store.
// The primary address is the one of the interface that holds the default
// route; its method is read from the files of the manager that configures
// it: systemd-networkd, ifupdown or NetworkManager, asked in that order.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zx4::platform::NetworkConfiguration {

// "DHCP", "Manual", the manager's own word for another method (such as
// "shared" or "bootp"), or none when no known manager says how the primary
// address is configured (or there is no default route).
std::optional<std::string> primaryConfigMethod();

// The same read under `root` instead of "/" (a copied tree in tests).
std::optional<std::string> primaryConfigMethod(const std::filesystem::path& root);

// Replaces what primaryConfigMethod() answers; an empty function puts the
// system's reading back. For tests.
void setReaderForTesting(std::function<std::optional<std::string>()> reader);

}  // namespace zx4::platform::NetworkConfiguration
