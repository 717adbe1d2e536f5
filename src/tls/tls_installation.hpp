#pragma once
// The operator's declaration of how this machine does TLS ("tls.json" in the
// state directory): the mode, and who made the pair on disk, which decides
// whether the engine may replace it. A declaration yields the start-up plan.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx4 {

struct TLSInstallation {
  // auto: the engine makes this machine's pair when it is missing or stops
  // covering the machine's addresses; provided: the pair was installed by
  // hand and is never written over; off: TLS ends elsewhere, plain HTTP.
  enum class Mode { automatic, provided, off };
  enum class Origin { generated, provided };

  Mode mode = Mode::automatic;
  std::optional<Origin> origin;

  // Mode auto with no origin or origin generated.
  bool mayOverwrite() const { return mode == Mode::automatic && origin != Origin::provided; }

  friend bool operator==(const TLSInstallation&, const TLSInstallation&) = default;
};

struct TLSStartupPlan {
  enum class Kind {
    serve,         // serve the complete pair on disk; `origin` is recorded
    serveDrifted,  // the pair misses a machine address but may not be replaced
    generate,      // run the certificate recipe; `overwrite` lets it replace files
    disabled,      // mode off
    withhold,      // the pair is incomplete and may not be replaced
  };

  Kind kind = Kind::disabled;
  TLSInstallation::Origin origin = TLSInstallation::Origin::generated;
  bool overwrite = false;

  static TLSStartupPlan of(Kind kind, TLSInstallation::Origin origin = TLSInstallation::Origin::generated,
                           bool overwrite = false) {
    TLSStartupPlan plan;
    plan.kind = kind;
    plan.origin = origin;
    plan.overwrite = overwrite;
    return plan;
  }

  friend bool operator==(const TLSStartupPlan&, const TLSStartupPlan&) = default;
};

// The plan of a declaration for the pair on disk and the machine addresses
// its certificate misses.
TLSStartupPlan planTlsStartup(const TLSInstallation& installation, bool certificateExists, bool keyExists,
                              const std::vector<std::string>& uncoveredAddresses);

// The file's texts: "auto", "provided", "off"; "generated", "provided".
std::string_view tlsModeText(TLSInstallation::Mode mode);
std::string_view tlsOriginText(TLSInstallation::Origin origin);
std::optional<TLSInstallation::Mode> tlsModeFromText(std::string_view text);
std::optional<TLSInstallation::Origin> tlsOriginFromText(std::string_view text);

}  // namespace zx4
