// NetworkManager: its connection profiles (keyfiles) and the run state it
// keeps per device, which names the profile active on that device. Profiles
// often carry no interface name (bound by hardware address, or to any
// device), so the active profile is looked up by its id first.

#include <vector>

#include "platform/key_file_text.hpp"
#include "platform/network_method_sources.hpp"

namespace zx4::platform::NetworkConfiguration {
namespace {

namespace fs = std::filesystem;

// Where profiles live: written by hand or by nmcli, made at run time (by
// netplan, for one), and shipped by packages.
constexpr const char* kProfileFolders[] = {
    "etc/NetworkManager/system-connections",
    "run/NetworkManager/system-connections",
    "usr/lib/NetworkManager/system-connections",
};

std::vector<std::string> profiles(const fs::path& root) {
  std::vector<std::string> texts;
  for (const char* folder : kProfileFolders) {
    for (const auto& path : KeyFileText::filesIn(root / folder)) {
      if (auto text = KeyFileText::read(path)) texts.push_back(std::move(*text));
    }
  }
  return texts;
}

// A profile's IPv4 method; a profile that does not say has NetworkManager's
// default, "auto".
std::string methodOf(const std::string& profile) {
  const auto method = KeyFileText::valueInSection(profile, "ipv4", "method");
  if (!method) return "DHCP";
  if (*method == "auto") return "DHCP";
  if (*method == "manual") return "Manual";
  return *method;
}

std::optional<std::string> profileWith(const std::vector<std::string>& profiles, std::string_view key,
                                       const std::string& value) {
  for (const auto& profile : profiles) {
    if (KeyFileText::valueInSection(profile, "connection", key) == value) return profile;
  }
  return std::nullopt;
}

// The profile NetworkManager activated on the device, by the id it keeps in
// the device's run state.
std::optional<std::string> activeProfile(const fs::path& root, const std::vector<std::string>& profiles,
                                         const std::string& ifindex) {
  if (ifindex.empty()) return std::nullopt;
  const auto state = KeyFileText::read(root / "run/NetworkManager/devices" / ifindex);
  if (!state) return std::nullopt;
  const auto id = KeyFileText::valueInSection(*state, "device", "connection-uuid");
  if (!id || id->empty()) return std::nullopt;
  return profileWith(profiles, "uuid", *id);
}

bool holdsLease(const fs::path& root, const std::string& iface) {
  for (const auto& path : KeyFileText::filesIn(root / "var/lib/NetworkManager")) {
    if (path.filename().string().ends_with("-" + iface + ".lease")) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> networkManagerMethod(const fs::path& root, const std::string& iface,
                                                const std::string& ifindex) {
  const auto all = profiles(root);
  auto profile = activeProfile(root, all, ifindex);
  if (!profile) profile = profileWith(all, "interface-name", iface);
  if (profile) return methodOf(*profile);
  if (holdsLease(root, iface)) return "DHCP";
  return std::nullopt;
}

}  // namespace zx4::platform::NetworkConfiguration
