#include "platform/network_configuration.hpp"

#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>

namespace zx4::platform::NetworkConfiguration {
namespace {

namespace fs = std::filesystem;

std::mutex readerLock;
std::function<std::optional<std::string>()> testReader;

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The value of the first "key=value" line of `text` whose key is `key`.
std::optional<std::string> valueOf(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (trimmed(std::string_view(line).substr(0, equals)) == key) return trimmed(std::string_view(line).substr(equals + 1));
  }
  return std::nullopt;
}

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

bool truthy(const std::string& value) {
  return value == "yes" || value == "true" || value == "ipv4" || value == "1";
}

// systemd-networkd: a held DHCPv4 lease, else the .network file in force.
std::optional<std::string> networkdMethod(const fs::path& root, const std::string& ifindex) {
  const auto state = readFile(root / "run/systemd/netif/links" / ifindex);
  if (!state) return std::nullopt;
  std::error_code ignored;
  if (valueOf(*state, "DHCP_LEASE") || fs::exists(root / "run/systemd/netif/leases" / ifindex, ignored)) {
    return "DHCP";
  }
  const auto networkFile = valueOf(*state, "NETWORK_FILE");
  if (!networkFile || networkFile->empty()) return std::nullopt;
  const auto network = readFile(root / fs::path(*networkFile).relative_path());
  if (!network) return std::nullopt;
  if (const auto dhcp = valueOf(*network, "DHCP"); dhcp && truthy(*dhcp)) return "DHCP";
  if (valueOf(*network, "Address")) return "Manual";
  return std::nullopt;
}

// NetworkManager: the keyfile of the connection bound to the interface, else
// a lease of its internal DHCP client.
std::optional<std::string> networkManagerMethod(const fs::path& root, const std::string& iface) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root / "etc/NetworkManager/system-connections", error)) {
    const auto keyfile = readFile(entry.path());
    if (!keyfile || valueOf(*keyfile, "interface-name") != iface) continue;
    const auto ipv4 = keyfile->find("[ipv4]");
    if (ipv4 == std::string::npos) continue;
    const auto method = valueOf(keyfile->substr(ipv4), "method");
    if (method == "auto") return "DHCP";
    if (method == "manual") return "Manual";
  }
  for (const auto& entry : fs::directory_iterator(root / "var/lib/NetworkManager", error)) {
    const auto name = entry.path().filename().string();
    if (name.ends_with("-" + iface + ".lease")) return "DHCP";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> primaryConfigMethod(const fs::path& root) {
  const auto iface = defaultRouteInterface(root);
  if (!iface) return std::nullopt;
  const auto ifindex = readFile(root / "sys/class/net" / *iface / "ifindex");
  if (ifindex) {
    if (auto method = networkdMethod(root, trimmed(*ifindex))) return method;
  }
  return networkManagerMethod(root, *iface);
}

std::optional<std::string> primaryConfigMethod() {
  {
    std::lock_guard lock(readerLock);
    if (testReader) return testReader();
  }
  return primaryConfigMethod("/");
}

void setReaderForTesting(std::function<std::optional<std::string>()> reader) {
  std::lock_guard lock(readerLock);
  testReader = std::move(reader);
}

}  // namespace zx4::platform::NetworkConfiguration
