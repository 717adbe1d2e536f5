#pragma once
// The TLS screen as data: fact by fact, how this machine does TLS. Built
// afresh for every answer from the declaration on disk at that moment and
// the report the start-up recorded, so the mode and the switch follow the
// declaration (a mode declared since the start included), while the origin
// and the coverage describe the pair actually being served.

#include <optional>
#include <string>

#include "tls/screen_fact.hpp"
#include "tls/tls_declaration.hpp"
#include "tls/tls_installation.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {

struct TLSScreenReport {
  // The other mode the operator is offered.
  struct ModeSwitch {
    TLSInstallation::Mode mode = TLSInstallation::Mode::off;
    std::string label;
    std::string described;

    friend bool operator==(const ModeSwitch&, const ModeSwitch&) = default;
  };

  ScreenFact mode;
  ScreenFact origin;
  ScreenFact coverage;
  bool canRegenerate = false;
  // None when the declaration could not be read.
  std::optional<ModeSwitch> modeSwitch;

  // Pure: no file is read and no lock taken.
  static TLSScreenReport assemble(const DeclaredInstallation& declared, const TLSServiceReport& served);
  // The sentence of the coverage fact.
  static std::string describedCoverage(const TLSServiceReport& served);
  // The switch offered for a working installation.
  static ModeSwitch modeSwitchFor(const TLSInstallation& installation);

  friend bool operator==(const TLSScreenReport&, const TLSScreenReport&) = default;
};

}  // namespace zx4
