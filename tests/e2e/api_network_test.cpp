// The network screen: its facts from the address configuration and the
// address list, and GET "/api/network" through the real binary in a network
// namespace of its own, first with only the loopback, then with an address
// added while the process runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "api/network/network_screen_report.hpp"
#include "support/api_server.hpp"

namespace zx4 {
namespace {

const std::string kDhcpSentence =
    "check that this address is reserved for this machine on the DHCP server. An address that moves takes the TLS "
    "certificate's coverage with it, and the browsers stop trusting the engine.";
const std::string kManualSentence =
    "this address is written into the machine's own configuration, so it does not move on its own, and the "
    "certificate keeps covering it.";
const std::string kUnclassifiedSentence =
    "this engine does not classify how this address was obtained, so there is nothing to conclude from it here — "
    "read it in the machine's Network settings.";
const std::string kAddressesSentence =
    "these are the IPv4 addresses of this machine's active interfaces, and the ones the certificate is made to "
    "cover. A browser reaching the engine by any other address is refused.";
const std::string kNoAddressSentence =
    "no non-loopback IPv4 address is active on this machine, so no operator station can reach it — only this "
    "machine itself can.";

struct ScreenCase {
  std::optional<std::string> configMethod;
  std::vector<std::string> addresses;
  ScreenFact method;
  ScreenFact shownAddresses;
};

TEST(NetworkScreenReport, FactsFollowTheConfigurationAndTheAddresses) {
  const ScreenCase cases[] = {
      {"DHCP", {"192.0.2.10"}, {"DHCP", kDhcpSentence}, {"192.0.2.10", kAddressesSentence}},
      {"Manual", {"192.0.2.10", "198.51.100.7"}, {"Manual", kManualSentence},
       {"192.0.2.10, 198.51.100.7", kAddressesSentence}},
      {"INFORM", {}, {"Manual", kManualSentence}, {"", kNoAddressSentence}},
      {"shared", {}, {"shared", kUnclassifiedSentence}, {"", kNoAddressSentence}},
      {std::nullopt, {}, {"", kUnclassifiedSentence}, {"", kNoAddressSentence}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.configMethod.value_or("<absent>"));
    const auto report = NetworkScreenReport::assemble(AddressReport::fromConfigMethod(row.configMethod), row.addresses);
    EXPECT_EQ(report.method, row.method);
    EXPECT_EQ(report.addresses, row.shownAddresses);
  }
}

std::string networkScreen(const std::string& addresses, const std::string& addressesSentence) {
  return R"({"method":{"value":"","described":")" + kUnclassifiedSentence + R"("},"addresses":{"value":")" +
         addresses + R"(","described":")" + addressesSentence + R"("}})";
}

// An interface of this namespace only, so nothing leaves the machine.
bool addInterfaceAddress() {
  const bool link = std::system("ip link add d0 type dummy 2>/dev/null || ip link add d0 type ifb 2>/dev/null") == 0;
  return link && std::system("ip addr add 192.0.2.10/24 dev d0 && ip link set d0 up") == 0;
}

class NetworkRouteTest : public test::APIServerTest {};

// The namespace has no default route at start, so the method is the one
// found when nothing says how the primary address is configured; it stays
// that one when an address and a default route appear later.
TEST_F(NetworkRouteTest, AddressesAreReadAtEveryRequestAndTheMethodOnceAtStart) {
  test::APIServer::Options options;
  options.runEngine = false;
  ASSERT_TRUE(server_.start(options));
  auto answer = server_.request("GET", "/api/network");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  EXPECT_EQ(answer.body, networkScreen("", kNoAddressSentence));

  if (!addInterfaceAddress()) GTEST_SKIP() << "no interface can be added in this namespace";
  ASSERT_EQ(std::system("ip route add default via 192.0.2.1 dev d0"), 0);
  answer = server_.request("GET", "/api/network");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, networkScreen("192.0.2.10", kAddressesSentence)) << server_.debugLog();
}

}  // namespace
}  // namespace zx4
