#include "tls/tls_installation.hpp"

namespace zx4 {

TlsStartupPlan planTlsStartup(const TlsInstallation& installation, bool certificateExists, bool keyExists,
                              const std::vector<std::string>& uncoveredAddresses) {
  using Kind = TlsStartupPlan::Kind;
  using Origin = TlsInstallation::Origin;
  if (installation.mode == TlsInstallation::Mode::off) return TlsStartupPlan::of(Kind::disabled);
  if (!certificateExists || !keyExists) {
    if (!installation.mayOverwrite()) return TlsStartupPlan::of(Kind::withhold);
    return TlsStartupPlan::of(Kind::generate, Origin::generated, certificateExists || keyExists);
  }
  const bool provided = installation.origin ? *installation.origin == Origin::provided
                                            : installation.mode == TlsInstallation::Mode::provided;
  const Origin origin = provided ? Origin::provided : Origin::generated;
  if (!uncoveredAddresses.empty()) {
    if (installation.mayOverwrite()) return TlsStartupPlan::of(Kind::generate, Origin::generated, true);
    return TlsStartupPlan::of(Kind::serveDrifted, origin);
  }
  return TlsStartupPlan::of(Kind::serve, origin);
}

std::string_view tlsModeText(TlsInstallation::Mode mode) {
  switch (mode) {
    case TlsInstallation::Mode::automatic:
      return "auto";
    case TlsInstallation::Mode::provided:
      return "provided";
    case TlsInstallation::Mode::off:
      return "off";
  }
  return "auto";
}

std::string_view tlsOriginText(TlsInstallation::Origin origin) {
  return origin == TlsInstallation::Origin::provided ? "provided" : "generated";
}

std::optional<TlsInstallation::Mode> tlsModeFromText(std::string_view text) {
  if (text == "auto") return TlsInstallation::Mode::automatic;
  if (text == "provided") return TlsInstallation::Mode::provided;
  if (text == "off") return TlsInstallation::Mode::off;
  return std::nullopt;
}

std::optional<TlsInstallation::Origin> tlsOriginFromText(std::string_view text) {
  if (text == "generated") return TlsInstallation::Origin::generated;
  if (text == "provided") return TlsInstallation::Origin::provided;
  return std::nullopt;
}

}  // namespace zx4
