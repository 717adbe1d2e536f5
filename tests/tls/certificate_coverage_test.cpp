// What a certificate covers and which machine addresses it misses.

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include "tls/certificate_coverage.hpp"
#include "tls/machine_addresses.hpp"
#include "tls/tls_test_files.hpp"

namespace zx4 {
namespace {

class CertificateCoverageTest : public ::testing::Test {
 protected:
  std::string certificateWith(const std::string& names) {
    const auto folder = folder_.path() / std::to_string(count_++);
    EXPECT_TRUE(test::writeTestPair(folder, names));
    return (folder / "cert.pem").string();
  }

  test::TemporaryFolder folder_;
  int count_ = 0;
};

TEST_F(CertificateCoverageTest, TheAlternativeNamesAreReadInOrderAndOnlyIpEntriesCoverAddresses) {
  const auto coverage =
      CertificateCoverage::read(certificateWith("DNS:studio.local,IP:127.0.0.1,IP:192.0.2.10,DNS:198.51.100.7"));
  ASSERT_TRUE(coverage);
  EXPECT_EQ(coverage->dnsNames, (std::vector<std::string>{"studio.local", "198.51.100.7"}));
  EXPECT_EQ(coverage->ipAddresses, (std::vector<std::string>{"127.0.0.1", "192.0.2.10"}));
  EXPECT_EQ(coverage->description(), "DNS:studio.local, DNS:198.51.100.7, IP:127.0.0.1, IP:192.0.2.10");
  EXPECT_EQ(coverage->uncovered({"192.0.2.10", "198.51.100.7"}), std::vector<std::string>{"198.51.100.7"});
}

TEST_F(CertificateCoverageTest, IPv6EntriesAndMissingNamesCoverNothing) {
  const auto onlyIPv6 = CertificateCoverage::read(certificateWith("IP:2001:db8::1"));
  ASSERT_TRUE(onlyIPv6);
  EXPECT_EQ(*onlyIPv6, CertificateCoverage{});
  EXPECT_EQ(onlyIPv6->description(), "<no SAN>");
  const auto noNames = CertificateCoverage::read(certificateWith(""));
  ASSERT_TRUE(noNames);
  EXPECT_EQ(noNames->uncovered({"192.0.2.10"}), std::vector<std::string>{"192.0.2.10"});
}

TEST_F(CertificateCoverageTest, AnUnreadableCertificateShowsNoDrift) {
  const auto garbage = folder_.path() / "garbage.pem";
  test::writeText(garbage, "not a certificate");
  EXPECT_FALSE(CertificateCoverage::read(garbage.string()));
  EXPECT_TRUE(machineDrift(garbage.string(), {"192.0.2.10"}).empty());
  EXPECT_TRUE(machineDrift((folder_.path() / "missing.pem").string(), {}).empty());
  const auto covering = certificateWith("IP:192.0.2.10");
  EXPECT_TRUE(machineDrift(covering, {"192.0.2.10"}).empty());
  EXPECT_EQ(machineDrift(covering, {"192.0.2.10", "198.51.100.7"}), std::vector<std::string>{"198.51.100.7"});
}

TEST(MachineAddressesTest, OnlyRunningNonLoopbackIPv4AddressesCountEachOnce) {
  struct Entry {
    const char* name;
    unsigned flags;
    const char* address;
  };
  const unsigned active = IFF_UP | IFF_RUNNING;
  const Entry entries[] = {
      {"lo", active | IFF_LOOPBACK, "127.0.0.1"}, {"eth0", active, "192.0.2.10"},
      {"eth1", IFF_UP, "198.51.100.1"},           {"eth2", active, "198.51.100.7"},
      {"eth3", active, "192.0.2.10"},             {"eth4", active, "127.0.0.2"},
  };
  std::vector<ifaddrs> list(std::size(entries));
  std::vector<sockaddr_in> addresses(std::size(entries));
  for (std::size_t index = 0; index < list.size(); ++index) {
    addresses[index].sin_family = AF_INET;
    ::inet_pton(AF_INET, entries[index].address, &addresses[index].sin_addr);
    list[index] = ifaddrs{};
    list[index].ifa_name = const_cast<char*>(entries[index].name);
    list[index].ifa_flags = entries[index].flags;
    list[index].ifa_addr = reinterpret_cast<sockaddr*>(&addresses[index]);
    list[index].ifa_next = index + 1 < list.size() ? &list[index + 1] : nullptr;
  }
  EXPECT_EQ(activeNonLoopbackIPv4(list.data()), (std::vector<std::string>{"192.0.2.10", "198.51.100.7"}));
}

}  // namespace
}  // namespace zx4
