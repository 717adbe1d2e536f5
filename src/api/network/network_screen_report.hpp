#pragma once
// The network screen: how this machine's primary IPv4 address is configured
// and which addresses it has, each with the sentence that says what it means
// for the browsers that reach the engine over TLS.

#include <string>
#include <vector>

#include "platform/address_report.hpp"
#include "tls/screen_fact.hpp"

namespace zx4 {

struct NetworkScreenReport {
  ScreenFact method;
  ScreenFact addresses;

  // `addresses` are the machine's active non-loopback IPv4 addresses.
  static NetworkScreenReport assemble(const AddressReport& configuration, const std::vector<std::string>& addresses);

  friend bool operator==(const NetworkScreenReport&, const NetworkScreenReport&) = default;
};

}  // namespace zx4
