/*
 * Decides what start-up does about TLS from the declaration, the files on disk and the addresses
 * the certificate misses, and maps modes and origins to and from their file texts. The plan is a
 * pure function of its arguments: it touches no file and leaves the work to its caller.
 */
#include "tls/tls_installation.hpp"

namespace zx4 {

TLSStartupPlan planTlsStartup(const TLSInstallation& installation, bool certificateExists, bool keyExists,
                              const std::vector<std::string>& uncoveredAddresses) {
  using Kind = TLSStartupPlan::Kind;
  using Origin = TLSInstallation::Origin;
  // Mode off wins before the files are looked at, so even a complete pair on disk isn't served.
  if (installation.mode == TLSInstallation::Mode::off) return TLSStartupPlan::of(Kind::disabled);
  if (!certificateExists || !keyExists) {
    if (!installation.mayOverwrite()) return TLSStartupPlan::of(Kind::withhold);
    // Overwriting is asked for only when half a pair is there: a certificate without its key gives
    // true, an empty folder gives false.
    return TLSStartupPlan::of(Kind::generate, Origin::generated, certificateExists || keyExists);
  }
  // A recorded origin outranks the mode: mode provided with origin generated counts as generated.
  // The mode decides only when no origin is recorded.
  const bool provided = installation.origin ? *installation.origin == Origin::provided
                                            : installation.mode == TLSInstallation::Mode::provided;
  const Origin origin = provided ? Origin::provided : Origin::generated;
  if (!uncoveredAddresses.empty()) {
    // Both files exist at this point, so the recipe has to be allowed to replace them.
    if (installation.mayOverwrite()) return TLSStartupPlan::of(Kind::generate, Origin::generated, true);
    return TLSStartupPlan::of(Kind::serveDrifted, origin);
  }
  return TLSStartupPlan::of(Kind::serve, origin);
}

std::string_view tlsModeText(TLSInstallation::Mode mode) {
  switch (mode) {
    case TLSInstallation::Mode::automatic:
      return "auto";
    case TLSInstallation::Mode::provided:
      return "provided";
    case TLSInstallation::Mode::off:
      return "off";
  }
  return "auto";
}

std::string_view tlsOriginText(TLSInstallation::Origin origin) {
  return origin == TLSInstallation::Origin::provided ? "provided" : "generated";
}

std::optional<TLSInstallation::Mode> tlsModeFromText(std::string_view text) {
  if (text == "auto") return TLSInstallation::Mode::automatic;
  if (text == "provided") return TLSInstallation::Mode::provided;
  if (text == "off") return TLSInstallation::Mode::off;
  // Matching is exact, so "Auto" or an empty text gives no mode, which decode reports as an error.
  return std::nullopt;
}

std::optional<TLSInstallation::Origin> tlsOriginFromText(std::string_view text) {
  if (text == "generated") return TLSInstallation::Origin::generated;
  if (text == "provided") return TLSInstallation::Origin::provided;
  return std::nullopt;
}

}  // namespace zx4
