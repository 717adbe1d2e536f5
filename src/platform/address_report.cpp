/*
 * Sorts the system's name for the configuration method into one of three cases and words the
 * operator's advice from the case. The raw name is kept beside the case, because label falls back
 * on it for methods without a case of their own.
 */
#include "platform/address_report.hpp"

#include "platform/network_configuration.hpp"

namespace zx4 {

const AddressReport& AddressReport::current() {
  // A function-local static: threads arriving together at first use wait for one initialisation.
  static const AddressReport report = fromConfigMethod(platform::NetworkConfiguration::primaryConfigMethod());
  return report;
}

AddressReport AddressReport::fromConfigMethod(std::optional<std::string> configMethod) {
  // Has to come before the return, which moves the string away.
  const auto method = classify(configMethod);
  return {method, std::move(configMethod)};
}

AddressReport::Method AddressReport::classify(const std::optional<std::string>& configMethod) {
  // An empty optional equals no literal, so a missing method falls through to other.
  if (configMethod == "DHCP") return Method::dhcp;
  if (configMethod == "Manual" || configMethod == "INFORM") return Method::manual;
  return Method::other;
}

std::string AddressReport::label() const {
  switch (method) {
    case Method::dhcp: return "DHCP";
    case Method::manual: return "Manual";
    case Method::other: break;
  }
  // Reached only for other; "INFORM" has already been answered as "Manual".
  return configMethod && !configMethod->empty() ? *configMethod : "unclassified";
}

std::string AddressReport::sentence() const {
  switch (method) {
    case Method::dhcp:
      return "check that this address is reserved for this machine on the DHCP server. An address that moves "
             "takes the TLS certificate's coverage with it, and the browsers stop trusting the engine.";
    case Method::manual:
      return "this address is written into the machine's own configuration, so it does not move on its own, and "
             "the certificate keeps covering it.";
    case Method::other: break;
  }
  return "this engine does not classify how this address was obtained, so there is nothing to conclude from it "
         "here — read it in the machine's Network settings.";
}

}  // namespace zx4
