#include "platform/network_configuration.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace zx4 {
namespace {

namespace fs = std::filesystem;
namespace Network = platform::NetworkConfiguration;

// A copy of the few system files the reading looks at.
class NetworkConfigurationTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zx4-net-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
    write("proc/net/route",
          "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
          "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
          "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
    write("sys/class/net/eth0/ifindex", "2\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& path, const std::string& content) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << content;
  }

  fs::path root_;
};

TEST_F(NetworkConfigurationTest, NothingKnownIsAbsent) {
  EXPECT_EQ(Network::primaryConfigMethod(root_), std::nullopt);
  EXPECT_EQ(Network::primaryConfigMethod(root_ / "missing"), std::nullopt);
}

TEST_F(NetworkConfigurationTest, NetworkdLeaseMeansDhcp) {
  write("run/systemd/netif/links/2", "ADMIN_STATE=configured\nNETWORK_FILE=/etc/systemd/network/eth.network\n");
  write("run/systemd/netif/leases/2", "ADDRESS=192.168.1.20\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "DHCP");
}

TEST_F(NetworkConfigurationTest, NetworkdStaticAddressMeansManual) {
  write("run/systemd/netif/links/2", "NETWORK_FILE=/etc/systemd/network/eth.network\n");
  write("etc/systemd/network/eth.network", "[Match]\nName=eth0\n[Network]\nAddress=192.168.1.20/24\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "Manual");
  write("etc/systemd/network/eth.network", "[Network]\nDHCP=yes\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "DHCP");
}

TEST_F(NetworkConfigurationTest, NetworkManagerKeyfileOfTheDefaultRouteInterface) {
  write("etc/NetworkManager/system-connections/wifi.nmconnection",
        "[connection]\ninterface-name=wlan0\n[ipv4]\nmethod=auto\n");
  write("etc/NetworkManager/system-connections/wired.nmconnection",
        "[connection]\ninterface-name=eth0\n[ipv4]\nmethod=manual\naddress1=192.168.1.20/24\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "Manual");
}

TEST_F(NetworkConfigurationTest, NetworkManagerLeaseMeansDhcp) {
  write("var/lib/NetworkManager/internal-0c1d-eth0.lease", "ADDRESS=192.168.1.20\n");
  EXPECT_EQ(Network::primaryConfigMethod(root_), "DHCP");
}

TEST(NetworkConfiguration, TestsCanReplaceTheReading) {
  Network::setReaderForTesting([] { return std::optional<std::string>("INFORM"); });
  EXPECT_EQ(Network::primaryConfigMethod(), "INFORM");
  Network::setReaderForTesting({});
}

}  // namespace
}  // namespace zx4
