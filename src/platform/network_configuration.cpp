/*
 * Finds how the interface of the default route is configured, "DHCP" or "Manual" where networkd
 * tells it, from files under a root folder. The route table gives the interface name and sysfs its
 * index; networkd, ifupdown and NetworkManager are then asked in that order, and the first answer
 * wins. A reader set for testing replaces the whole search in the overload without a root.
 */
#include "platform/network_configuration.hpp"

#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>

#include "platform/key_file_text.hpp"
#include "platform/network_method_sources.hpp"

namespace zx4::platform::NetworkConfiguration {
namespace {

namespace fs = std::filesystem;

std::mutex readerLock;
std::function<std::optional<std::string>()> testReader;

// The interface of the default route with the lowest metric.
std::optional<std::string> defaultRouteInterface(const fs::path& root) {
  std::ifstream routes(root / "proc/net/route");
  std::string header;
  if (!std::getline(routes, header)) return std::nullopt;
  std::optional<std::string> best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  std::string iface, destination, gateway, flags, refCount, use;
  unsigned long metric = 0;
  while (routes >> iface >> destination >> gateway >> flags >> refCount >> use >> metric) {
    routes.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (destination != "00000000" || metric >= bestMetric) continue;
    best = iface;
    bestMetric = metric;
  }
  return best;
}

// systemd's boolean words, and "ipv4" of DHCP=.
bool enablesDhcpV4(const std::string& value) {
  for (const char* word : {"yes", "y", "true", "t", "on", "1", "ipv4"}) {
    if (value == word) return true;
  }
  return false;
}

}  // namespace

// A held DHCPv4 lease, else the .network file in force.
std::optional<std::string> networkdMethod(const fs::path& root, const std::string& ifindex) {
  if (ifindex.empty()) return std::nullopt;
  const auto state = KeyFileText::read(root / "run/systemd/netif/links" / ifindex);
  if (!state) return std::nullopt;
  std::error_code ignored;
  // The error code keeps a failed lookup from throwing; it counts as no lease.
  if (KeyFileText::value(*state, "DHCP_LEASE") || fs::exists(root / "run/systemd/netif/leases" / ifindex, ignored)) {
    return "DHCP";
  }
  const auto networkFile = KeyFileText::value(*state, "NETWORK_FILE");
  if (!networkFile || networkFile->empty()) return std::nullopt;
  // Appending an absolute path would replace `root`, so the leading slash goes: "/etc/a.network"
  // under "/tmp/r" becomes "/tmp/r/etc/a.network".
  const auto network = KeyFileText::read(root / fs::path(*networkFile).relative_path());
  if (!network) return std::nullopt;
  if (const auto dhcp = KeyFileText::valueInSection(*network, "Network", "DHCP"); dhcp && enablesDhcpV4(*dhcp)) {
    return "DHCP";
  }
  if (KeyFileText::value(*network, "Address")) return "Manual";
  return std::nullopt;
}

std::optional<std::string> primaryConfigMethod(const fs::path& root) {
  const auto iface = defaultRouteInterface(root);
  if (!iface) return std::nullopt;
  // An unreadable index becomes an empty string, which networkdMethod turns down, so the other
  // sources still get their turn.
  const auto ifindex = KeyFileText::trimmed(KeyFileText::read(root / "sys/class/net" / *iface / "ifindex").value_or(""));
  if (auto method = networkdMethod(root, ifindex)) return method;
  if (auto method = ifupdownMethod(root, *iface)) return method;
  return networkManagerMethod(root, *iface, ifindex);
}

std::optional<std::string> primaryConfigMethod() {
  {
    std::lock_guard lock(readerLock);
    // Runs with the lock held: the reader must not call setReaderForTesting or this overload, as
    // the mutex is not recursive.
    if (testReader) return testReader();
  }
  return primaryConfigMethod("/");
}

void setReaderForTesting(std::function<std::optional<std::string>()> reader) {
  std::lock_guard lock(readerLock);
  testReader = std::move(reader);
}

}  // namespace zx4::platform::NetworkConfiguration
