/*
 * Builds the TLS screen's facts from a declaration and a start-up report, both passed in. Mode,
 * its description and the offered switch come from the declaration through workingTlsInstallation,
 * while origin and coverage come from the report, so the two halves can differ after a mode is
 * declared mid-run. Permission to regenerate needs both and is taken from the shared rule, which
 * keeps the screen in step with it.
 */
#include "tls/tls_screen_report.hpp"

#include "tls/tls_regeneration_rule.hpp"

namespace zx4 {
namespace {

using Mode = TLSInstallation::Mode;
using Origin = TLSInstallation::Origin;
using Outcome = TLSServiceReport::Outcome;

// What the engine does in each mode; an unreadable declaration says so
// instead, naming the file.
std::string describedMode(const DeclaredInstallation& declared, Mode mode, const TLSServiceReport& served) {
  // Tested before the mode, because an unreadable declaration works as automatic and would
  // otherwise be described as if the engine might fabricate a pair.
  if (declared.state == DeclaredInstallation::State::unreadable) {
    return served.declarationPath +
           " could not be read. The engine does not write over a declaration it could not read: repair or delete "
           "the file.";
  }
  switch (mode) {
    case Mode::automatic:
      return "the engine fabricates this machine's pair when it is missing, and refabricates it when it stops "
             "covering this machine's addresses.";
    case Mode::provided:
      return "the engine serves the pair installed on this machine and never writes over it, not even when it "
             "stops covering this machine's addresses.";
    case Mode::off:
      return "TLS is not requested here: a reverse proxy is expected to terminate it, and this engine serves plain "
             "HTTP on every interface.";
  }
  return {};
}

ScreenFact originFact(const std::optional<Origin>& origin) {
  if (!origin) return {"none", "no pair is being served on this machine, so there is nothing to replace."};
  if (*origin == Origin::generated) {
    return {"generated",
            "this pair was fabricated by the engine, which allows itself to replace it when it stops covering this "
            "machine's addresses."};
  }
  return {"provided",
          "this pair was installed by hand, and the engine never replaces it — repairing it belongs to whoever "
          "provided it."};
}

}  // namespace

TLSScreenReport TLSScreenReport::assemble(const DeclaredInstallation& declared, const TLSServiceReport& served) {
  const auto working = workingTlsInstallation(declared);
  TLSScreenReport report;
  report.mode = {std::string(tlsModeText(working.mode)), describedMode(declared, working.mode, served)};
  report.origin = originFact(served.origin);
  // The value stays empty when no coverage was read; the sentence beside it then gives the reason.
  report.coverage = {served.coverage ? served.coverage->description() : std::string(), describedCoverage(served)};
  report.canRegenerate = mayRegenerateTlsPair(declared, served);
  // No switch is offered over an unreadable declaration, since declaring a mode would mean writing
  // over that file.
  if (declared.state != DeclaredInstallation::State::unreadable) report.modeSwitch = modeSwitchFor(working);
  return report;
}

std::string TLSScreenReport::describedCoverage(const TLSServiceReport& served) {
  // Coverage that was read settles the sentence whatever the outcome; the switch below only
  // explains why there is none.
  if (served.coverage) {
    return "these are the names the certificate being served covers. A browser that reaches this machine by an "
           "address that is not listed refuses the certificate, even after a manual exception.";
  }
  switch (served.outcome) {
    case Outcome::undetermined:
      return "this engine has not resolved its TLS yet.";
    // Reached only without coverage, so a pair is served but its certificate gave no names.
    case Outcome::served:
      return "the certificate being served could not be read, so what it covers is unknown — the engine leaves "
             "alone what it could not read.";
    case Outcome::notRequested:
      return "no certificate is served here: TLS is not requested on this machine.";
    // Both reuse the report's own operator sentence, so the screen and the machine condition say
    // the same.
    case Outcome::withheld:
    case Outcome::generationFailed:
      return served.described();
  }
  return {};
}

TLSScreenReport::ModeSwitch TLSScreenReport::modeSwitchFor(const TLSInstallation& installation) {
  constexpr const char* serveHere = "Serve TLS from this engine";
  // Automatic and provided both lead to off; only off needs the origin to choose the way back.
  if (installation.mode != Mode::off) {
    return {Mode::off, "Switch to proxy mode",
            "a reverse proxy takes the TLS over; at the next start this engine serves plain HTTP on every "
            "interface, and fabricates nothing."};
  }
  // The origin outlives a spell in proxy mode and picks the mode to return to: off with provided
  // goes back to provided, while off with generated or with no origin goes to automatic.
  if (installation.origin == Origin::provided) {
    return {Mode::provided, serveHere,
            "this machine's pair was installed by hand, so the engine takes the TLS back the way it had it: it "
            "serves that pair at the next start and never writes over it."};
  }
  return {Mode::automatic, serveHere,
          "the engine takes the TLS back: at the next start it fabricates this machine's pair if it is missing, "
          "serves it, and restricts plain HTTP to the loopback."};
}

}  // namespace zx4
