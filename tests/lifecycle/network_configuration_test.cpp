/*
 * Checks how the address method of the machine's primary interface is read from system files. Each
 * fixture test builds a small tree under a temporary folder and passes that folder as the root, so
 * the machine's own files do not decide the result. SetUp makes eth0 the interface to look for,
 * and the tests then add the files of one or more network managers and compare the answer. The
 * last test needs no tree, as it replaces the reading itself.
 */
#include "platform/network_configuration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
namespace Network = platform::NetworkConfiguration;

// A copy of the few system files the reading looks at.
class NetworkConfigurationTest : public testing::Test {
 protected:
  // Two rows have the all-zero destination of a default route. wlan0 stands first with metric 600,
  // eth0 second with metric 100, and the lower metric wins, so taking the first default route
  // would pick the wrong interface. The last row is a plain subnet route of eth0.
  void SetUp() override {
    write("proc/net/route",
          "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
          "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
          "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
    // The index ties eth0 to the files the managers name by number, such as links/2, leases/2 and
    // devices/2.
    write("sys/class/net/eth0/ifindex", "2\n");
  }
  // Creates the missing folders and replaces a file that already exists. The stream is a
  // temporary, so the content is flushed and closed before the next statement reads it.
  void write(const std::string& path, const std::string& content) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << content;
  }

  test::TemporaryFolder temporary_{"zx4-net"};
  // Initialised from temporary_, which therefore has to be declared first.
  fs::path root_ = temporary_.path();
};

// A default route with no manager's file gives no answer rather than a guess, and a root that does
// not exist gives the same without throwing.
TEST_F(NetworkConfigurationTest, NothingKnownIsAbsent) {
  EXPECT_EQ(Network::primaryConfigMethod(root_), std::nullopt);
  EXPECT_EQ(Network::primaryConfigMethod(root_ / "missing"), std::nullopt);
}

TEST_F(NetworkConfigurationTest, NetworkdLeaseMeansDhcp) {
  write("run/systemd/netif/links/2", "ADMIN_STATE=configured\nNETWORK_FILE=/etc/systemd/network/eth.network\n");
  // The network file named by the link is not in the tree, so the lease alone has to give the
  // answer.
  write("run/systemd/netif/leases/2", "ADDRESS=192.168.1.20\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "DHCP");
}

// With no lease, the answer comes from the network file the link names. Its path is absolute but
// has to be looked up under the root. The second write replaces that file, and the changed answer
// shows that the content is read again on each call.
TEST_F(NetworkConfigurationTest, NetworkdStaticAddressMeansManual) {
  write("run/systemd/netif/links/2", "NETWORK_FILE=/etc/systemd/network/eth.network\n");
  write("etc/systemd/network/eth.network", "[Match]\nName=eth0\n[Network]\nAddress=192.168.1.20/24\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "Manual");
  write("etc/systemd/network/eth.network", "[Network]\nDHCP=yes\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "DHCP");
}

// The wlan0 profile would give DHCP. Only the profile bound to eth0, the interface of the
// preferred default route, may count.
TEST_F(NetworkConfigurationTest, NetworkManagerKeyfileOfTheDefaultRouteInterface) {
  write("etc/NetworkManager/system-connections/wifi.nmconnection",
        "[connection]\ninterface-name=wlan0\n[ipv4]\nmethod=auto\n");
  write("etc/NetworkManager/system-connections/wired.nmconnection",
        "[connection]\ninterface-name=eth0\n[ipv4]\nmethod=manual\naddress1=192.168.1.20/24\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "Manual");
}

TEST_F(NetworkConfigurationTest, NetworkManagerLeaseMeansDhcp) {
  // No profile exists here; the interface name at the end of the lease's file name links it to
  // eth0.
  write("var/lib/NetworkManager/internal-0c1d-eth0.lease", "ADDRESS=192.168.1.20\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "DHCP");
}

// The managers' files as they stand on machines, for the interface eth0
// (index 2) that holds the default route.
struct MethodCase {
  const char* name;
  // Paths relative to the root, each with its content.
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::string> method;
};

// Each row holds a trap for a simpler reading. A commented-out stanza must not count, and a
// backslash joins "iface eth0" to "inet bootp". The ifupdown word "manual" is not the answer
// "Manual": the search goes on to the lease and finds DHCP. The active profile's uuid 5e1f
// outranks another profile that names eth0. A method under [ipv6] says nothing about IPv4, and
// DHCP=ipv6 leaves the written IPv4 address as Manual. Words such as "bootp" and "shared" come
// back unchanged.
const MethodCase kMethodCases[] = {
    {"ifupdown, a stock Debian install",
     {{"etc/network/interfaces", "source /etc/network/interfaces.d/*\nauto lo\niface lo inet loopback\n"},
      {"etc/network/interfaces.d/setup", "allow-hotplug eth0\niface eth0 inet dhcp\n"}},
     "DHCP"},
    {"ifupdown, a static stanza after another interface's",
     {{"etc/network/interfaces", "iface wlan0 inet dhcp\n# iface eth0 inet dhcp\niface eth0 inet static\n"
                                 "  address 192.168.1.20/24\n"}},
     "Manual"},
    {"ifupdown, a folder sourced by a relative name, an unclassified method",
     {{"etc/network/interfaces", "source-directory interfaces.d\n"},
      {"etc/network/interfaces.d/eth0", "iface eth0 \\\n  inet bootp\n"}},
     "bootp"},
    {"ifupdown leaves a manual link to NetworkManager",
     {{"etc/network/interfaces", "iface eth0 inet manual\n"},
      {"var/lib/NetworkManager/internal-0c1d-eth0.lease", "ADDRESS=192.168.1.20\n"}},
     "DHCP"},
    {"NetworkManager, the profile active on the device, bound to no interface name",
     {{"run/NetworkManager/devices/2", "[device]\nmanaged=true\nconnection-uuid=5e1f\n"},
      {"etc/NetworkManager/system-connections/a.nmconnection",
       "[connection]\nuuid=0a0a\ninterface-name=eth0\n[ipv4]\nmethod=auto\n"},
      {"etc/NetworkManager/system-connections/b.nmconnection",
       "[connection]\nid=Wired connection 1\nuuid=5e1f\n[ipv4]\nmethod=manual\naddress1=192.168.1.20/24\n"}},
     "Manual"},
    {"NetworkManager, a profile made at run time",
     {{"run/NetworkManager/system-connections/netplan-eth0.nmconnection",
       "[connection]\nuuid=77aa\ninterface-name=eth0\n[ipv4]\nmethod=auto\n"}},
     "DHCP"},
    {"NetworkManager, an IPv4 section without a method beside a manual IPv6 one",
     {{"etc/NetworkManager/system-connections/wired.nmconnection",
       "[connection]\ninterface-name=eth0\n[ipv4]\ndns=192.168.1.1;\n[ipv6]\nmethod=manual\n"}},
     "DHCP"},
    {"NetworkManager, a method it names itself",
     {{"etc/NetworkManager/system-connections/hotspot.nmconnection",
       "[connection]\ninterface-name=eth0\n[ipv4]\nmethod=shared\n"}},
     "shared"},
    {"systemd-networkd, DHCP switched on with a boolean word",
     {{"run/systemd/netif/links/2", "NETWORK_FILE=/etc/systemd/network/eth.network\n"},
      {"etc/systemd/network/eth.network", "[Network]\nDHCP=on\n"}},
     "DHCP"},
    {"systemd-networkd, DHCP for IPv6 only beside a written address",
     {{"run/systemd/netif/links/2", "NETWORK_FILE=/etc/systemd/network/eth.network\n"},
      {"etc/systemd/network/eth.network", "[Network]\nDHCP=ipv6\n[Address]\nAddress=192.168.1.20/24\n"}},
     "Manual"},
};

TEST_F(NetworkConfigurationTest, EachManagersFilesGiveTheMethod) {
  for (const auto& row : kMethodCases) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's files, which could otherwise answer for this one, as the lease of
    // the fourth row would. The route table and the interface index under proc and sys stay, since
    // every row needs them.
    fs::remove_all(root_ / "etc");
    fs::remove_all(root_ / "run");
    fs::remove_all(root_ / "var");
    for (const auto& [path, content] : row.files) write(path, content);
    EXPECT_EQ(Network::primaryConfigMethod(root_), row.method);
  }
}

TEST(NetworkConfiguration, TestsCanReplaceTheReading) {
  Network::setReaderForTesting([] { return std::optional<std::string>("INFORM"); });
  EXPECT_EQ(Network::primaryConfigMethod(), "INFORM");
  // The replacement outlasts the call that sets it, so it is taken away before another test can
  // meet it. EXPECT_EQ does not leave the test on failure, so this line is still reached.
  Network::setReaderForTesting({});
}

}  // namespace
}  // namespace zx4
