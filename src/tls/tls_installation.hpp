#pragma once
// The operator's declaration of how this machine does TLS ("tls.json" in the
// state directory): the mode, and who made the pair on disk, which decides
// whether the engine may replace it. A declaration yields the start-up plan.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx4 {

struct TlsInstallation {
  // auto: the engine makes this machine's pair when it is missing or stops
  // covering the machine's addresses; provided: the pair was installed by
  // hand and is never written over; off: TLS ends elsewhere, plain HTTP.
  enum class Mode { automatic, provided, off };
  enum class Origin { generated, provided };

  Mode mode = Mode::automatic;
  std::optional<Origin> origin;

  // Mode auto with no origin or origin generated.
  bool mayOverwrite() const { return mode == Mode::automatic && origin != Origin::provided; }

  friend bool operator==(const TlsInstallation&, const TlsInstallation&) = default;
};

struct TlsStartupPlan {
  enum class Kind {
    serve,         // serve the complete pair on disk; `origin` is recorded
    serveDrifted,  // the pair misses a machine address but may not be replaced
    generate,      // run the certificate recipe; `overwrite` lets it replace files
    disabled,      // mode off
    withhold,      // the pair is incomplete and may not be replaced
  };

  Kind kind = Kind::disabled;
  TlsInstallation::Origin origin = TlsInstallation::Origin::generated;
  bool overwrite = false;

  static TlsStartupPlan of(Kind kind, TlsInstallation::Origin origin = TlsInstallation::Origin::generated,
                           bool overwrite = false) {
    TlsStartupPlan plan;
    plan.kind = kind;
    plan.origin = origin;
    plan.overwrite = overwrite;
    return plan;
  }

  friend bool operator==(const TlsStartupPlan&, const TlsStartupPlan&) = default;
};

// The plan of a declaration for the pair on disk and the machine addresses
// its certificate misses.
TlsStartupPlan planTlsStartup(const TlsInstallation& installation, bool certificateExists, bool keyExists,
                              const std::vector<std::string>& uncoveredAddresses);

// The file's texts: "auto", "provided", "off"; "generated", "provided".
std::string_view tlsModeText(TlsInstallation::Mode mode);
std::string_view tlsOriginText(TlsInstallation::Origin origin);
std::optional<TlsInstallation::Mode> tlsModeFromText(std::string_view text);
std::optional<TlsInstallation::Origin> tlsOriginFromText(std::string_view text);

}  // namespace zx4
