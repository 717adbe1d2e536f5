#pragma once
// How the machine's primary IPv4 address is configured. An address that
// moves takes the TLS certificate's coverage with it, so operators are told
// whether it can move.

#include <optional>
#include <string>

namespace zx4 {

struct AddressReport {
  enum class Method { dhcp, manual, other };

  Method method = Method::other;
  std::optional<std::string> configMethod;  // the raw method, as the system names it

  // Read from the network configuration at first use and never again.
  static const AddressReport& current();
  static AddressReport fromConfigMethod(std::optional<std::string> configMethod);
  // "DHCP" gives dhcp; "Manual" or "INFORM" manual; anything else, and none,
  // other. Exact, letter case included.
  static Method classify(const std::optional<std::string>& configMethod);

  // "DHCP", "Manual", the raw method, or "unclassified".
  std::string label() const;
  // What the method means for the certificate's coverage.
  std::string sentence() const;

  friend bool operator==(const AddressReport&, const AddressReport&) = default;
};

}  // namespace zx4
