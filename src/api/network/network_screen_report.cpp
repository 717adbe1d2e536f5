/*
 * Builds the network screen's two facts, each a short value paired with the sentence that explains
 * it, from readings the caller passes in; nothing here asks the system itself.
 */
#include "api/network/network_screen_report.hpp"

namespace zx4 {
namespace {

// The method as the system named it: "DHCP", "Manual" (for "INFORM" too),
// or the raw text, empty when the system gave none.
std::string methodValue(const AddressReport& configuration) {
  switch (configuration.method) {
    case AddressReport::Method::dhcp: return "DHCP";
    case AddressReport::Method::manual: return "Manual";
    case AddressReport::Method::other: break;
  }
  return configuration.configMethod.value_or("");
}

// An empty list gives an empty value with a sentence of its own, so the screen still explains
// itself. Otherwise the addresses are joined in the order given: "a" and "b" become "a, b".
ScreenFact addressesFact(const std::vector<std::string>& addresses) {
  if (addresses.empty()) {
    return {"", "no non-loopback IPv4 address is active on this machine, so no operator station can reach it — only "
                "this machine itself can."};
  }
  std::string joined;
  for (const auto& address : addresses) {
    if (!joined.empty()) joined += ", ";
    joined += address;
  }
  return {joined, "these are the IPv4 addresses of this machine's active interfaces, and the ones the certificate is "
                  "made to cover. A browser reaching the engine by any other address is refused."};
}

}  // namespace

NetworkScreenReport NetworkScreenReport::assemble(const AddressReport& configuration,
                                                  const std::vector<std::string>& addresses) {
  // The braces fill the fields in declaration order, method before addresses.
  return {{methodValue(configuration), configuration.sentence()}, addressesFact(addresses)};
}

}  // namespace zx4
