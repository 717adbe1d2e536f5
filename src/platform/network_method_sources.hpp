#pragma once
// The network managers the method reader asks, each about the interface
// that holds the default route, each reading its own files under `root`
// ("/" on the machine, a copied tree in tests). Each gives "DHCP",
// "Manual", the manager's own word for any other method, or none when it
// does not configure the interface.

#include <filesystem>
#include <optional>
#include <string>

namespace zx4::platform::NetworkConfiguration {

// systemd-networkd: its link state file and the .network file it names.
std::optional<std::string> networkdMethod(const std::filesystem::path& root, const std::string& ifindex);

// ifupdown (Debian's own): the "iface" stanza of /etc/network/interfaces and
// the files it sources.
std::optional<std::string> ifupdownMethod(const std::filesystem::path& root, const std::string& iface);

// NetworkManager: the profile active on the device, else a profile bound to
// the interface by name, else a lease of its DHCP client.
std::optional<std::string> networkManagerMethod(const std::filesystem::path& root, const std::string& iface,
                                                const std::string& ifindex);

}  // namespace zx4::platform::NetworkConfiguration
