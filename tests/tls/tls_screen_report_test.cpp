// The TLS screen assembled from the declaration on disk and the report the
// start-up recorded: a table of declarations, service outcomes and changes
// made since the start, then the exact sentences of each fact.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tls/tls_screen_report.hpp"

namespace zx4 {
namespace {

using Mode = TLSInstallation::Mode;
using Origin = TLSInstallation::Origin;
using Outcome = TLSServiceReport::Outcome;
using State = DeclaredInstallation::State;

constexpr const char* kAutoSentence =
    "the engine fabricates this machine's pair when it is missing, and refabricates it when it stops covering this "
    "machine's addresses.";
constexpr const char* kProvidedSentence =
    "the engine serves the pair installed on this machine and never writes over it, not even when it stops "
    "covering this machine's addresses.";
constexpr const char* kOffSentence =
    "TLS is not requested here: a reverse proxy is expected to terminate it, and this engine serves plain HTTP on "
    "every interface.";
constexpr const char* kUnreadableSentence =
    "/home/op/.zx4/tls.json could not be read. The engine does not write over a declaration it could not read: "
    "repair or delete the file.";
constexpr const char* kCoveredSentence =
    "these are the names the certificate being served covers. A browser that reaches this machine by an address "
    "that is not listed refuses the certificate, even after a manual exception.";
constexpr const char* kUndeterminedSentence = "this engine has not resolved its TLS yet.";
constexpr const char* kUnreadableCertificateSentence =
    "the certificate being served could not be read, so what it covers is unknown — the engine leaves alone what "
    "it could not read.";
constexpr const char* kNotRequestedSentence = "no certificate is served here: TLS is not requested on this machine.";
constexpr const char* kWithheldSentence =
    "TLS is configured but no certificate is being served — browser monitoring will not start. Install the pair at "
    "/home/op/.zx4/tls/cert.pem, or run /opt/zx4/tls/gen-cert.sh and declare \"origin\": \"generated\" in "
    "/home/op/.zx4/tls.json";
constexpr const char* kFailedSentence =
    "TLS is configured but the certificate could not be generated — browser monitoring will not start. The startup "
    "log says what the recipe reported; it ships at /opt/zx4/tls/gen-cert.sh and can be run by hand";

DeclaredInstallation declaration(State state, Mode mode = Mode::automatic, std::optional<Origin> origin = {}) {
  return {state, TLSInstallation{mode, origin}};
}

TLSServiceReport served(Outcome outcome, std::optional<Origin> origin = {},
                        std::optional<CertificateCoverage> coverage = {}, Mode mode = Mode::automatic) {
  TLSServiceReport report;
  report.outcome = outcome;
  report.certificatePath = "/home/op/.zx4/tls/cert.pem";
  report.declarationPath = "/home/op/.zx4/tls.json";
  report.recipePath = "/opt/zx4/tls/gen-cert.sh";
  report.mode = mode;
  report.origin = origin;
  report.coverage = std::move(coverage);
  return report;
}

const CertificateCoverage kLocal{{"localhost", "studio"}, {"127.0.0.1", "192.0.2.10"}};

struct ScreenCase {
  const char* name;
  DeclaredInstallation declared;
  TLSServiceReport served;
  // Expected:
  const char* mode;
  const char* modeSentence;
  const char* origin;
  const char* coverage;
  const char* coverageSentence;
  bool canRegenerate;
  std::optional<Mode> switchTo;
};

const std::vector<ScreenCase> kCases = {
    {"no declaration, generated pair served", declaration(State::absent),
     served(Outcome::served, Origin::generated, kLocal), "auto", kAutoSentence, "generated",
     "DNS:localhost, DNS:studio, IP:127.0.0.1, IP:192.0.2.10", kCoveredSentence, true, Mode::off},
    {"no declaration, provided pair served", declaration(State::absent),
     served(Outcome::served, Origin::provided, kLocal), "auto", kAutoSentence, "provided",
     "DNS:localhost, DNS:studio, IP:127.0.0.1, IP:192.0.2.10", kCoveredSentence, false, Mode::off},
    {"unreadable declaration", declaration(State::unreadable), served(Outcome::served, Origin::generated, kLocal),
     "auto", kUnreadableSentence, "generated", "DNS:localhost, DNS:studio, IP:127.0.0.1, IP:192.0.2.10",
     kCoveredSentence, false, std::nullopt},
    {"auto generated, before the start-up ran", declaration(State::declared, Mode::automatic, Origin::generated),
     served(Outcome::undetermined), "auto", kAutoSentence, "none", "", kUndeterminedSentence, true, Mode::off},
    {"auto, served certificate unreadable", declaration(State::declared, Mode::automatic),
     served(Outcome::served, Origin::generated), "auto", kAutoSentence, "generated", "",
     kUnreadableCertificateSentence, true, Mode::off},
    {"auto with origin provided", declaration(State::declared, Mode::automatic, Origin::provided),
     served(Outcome::served, Origin::provided, kLocal), "auto", kAutoSentence, "provided",
     "DNS:localhost, DNS:studio, IP:127.0.0.1, IP:192.0.2.10", kCoveredSentence, false, Mode::off},
    {"provided, withheld", declaration(State::declared, Mode::provided, Origin::provided),
     served(Outcome::withheld, std::nullopt, std::nullopt, Mode::provided), "provided", kProvidedSentence, "none",
     "", kWithheldSentence, false, Mode::off},
    {"auto, generation failed", declaration(State::declared, Mode::automatic),
     served(Outcome::generationFailed), "auto", kAutoSentence, "none", "", kFailedSentence, true, Mode::off},
    {"off with origin provided", declaration(State::declared, Mode::off, Origin::provided),
     served(Outcome::notRequested, std::nullopt, std::nullopt, Mode::off), "off", kOffSentence, "none", "",
     kNotRequestedSentence, false, Mode::provided},
    {"off with origin generated", declaration(State::declared, Mode::off, Origin::generated),
     served(Outcome::notRequested, std::nullopt, std::nullopt, Mode::off), "off", kOffSentence, "none", "",
     kNotRequestedSentence, false, Mode::automatic},
    {"off without origin", declaration(State::declared, Mode::off),
     served(Outcome::notRequested, std::nullopt, std::nullopt, Mode::off), "off", kOffSentence, "none", "",
     kNotRequestedSentence, false, Mode::automatic},
    {"off declared since an auto start", declaration(State::declared, Mode::off, Origin::generated),
     served(Outcome::served, Origin::generated, kLocal), "off", kOffSentence, "generated",
     "DNS:localhost, DNS:studio, IP:127.0.0.1, IP:192.0.2.10", kCoveredSentence, false, Mode::automatic},
    {"auto declared since an off start", declaration(State::declared, Mode::automatic),
     served(Outcome::notRequested, std::nullopt, std::nullopt, Mode::off), "auto", kAutoSentence, "none", "",
     kNotRequestedSentence, true, Mode::off},
    {"certificate without alternative names", declaration(State::absent),
     served(Outcome::served, Origin::generated, CertificateCoverage{}), "auto", kAutoSentence, "generated",
     "<no SAN>", kCoveredSentence, true, Mode::off},
};

TEST(TLSScreenReportTest, FactsFollowTheDeclarationAndTheServedPair) {
  for (const auto& expected : kCases) {
    SCOPED_TRACE(expected.name);
    const auto report = TLSScreenReport::assemble(expected.declared, expected.served);
    EXPECT_EQ(report.mode, (ScreenFact{expected.mode, expected.modeSentence}));
    EXPECT_EQ(report.origin.value, expected.origin);
    EXPECT_EQ(report.coverage, (ScreenFact{expected.coverage, expected.coverageSentence}));
    EXPECT_EQ(report.canRegenerate, expected.canRegenerate);
    ASSERT_EQ(report.modeSwitch.has_value(), expected.switchTo.has_value());
    if (expected.switchTo) {
      EXPECT_EQ(report.modeSwitch->mode, *expected.switchTo);
    }
  }
}

TEST(TLSScreenReportTest, OriginFactsSayWhoMayReplaceThePair) {
  const struct {
    std::optional<Origin> origin;
    ScreenFact fact;
  } cases[] = {
      {std::nullopt, {"none", "no pair is being served on this machine, so there is nothing to replace."}},
      {Origin::generated,
       {"generated",
        "this pair was fabricated by the engine, which allows itself to replace it when it stops covering this "
        "machine's addresses."}},
      {Origin::provided,
       {"provided",
        "this pair was installed by hand, and the engine never replaces it — repairing it belongs to whoever "
        "provided it."}},
  };
  for (const auto& [origin, fact] : cases) {
    EXPECT_EQ(TLSScreenReport::assemble(declaration(State::absent), served(Outcome::served, origin)).origin, fact);
  }
}

TEST(TLSScreenReportTest, ModeSwitchesOfferTheOtherWayWithTheirSentences) {
  const TLSScreenReport::ModeSwitch toProxy{
      Mode::off, "Switch to proxy mode",
      "a reverse proxy takes the TLS over; at the next start this engine serves plain HTTP on every interface, and "
      "fabricates nothing."};
  const TLSScreenReport::ModeSwitch backProvided{
      Mode::provided, "Serve TLS from this engine",
      "this machine's pair was installed by hand, so the engine takes the TLS back the way it had it: it serves that "
      "pair at the next start and never writes over it."};
  const TLSScreenReport::ModeSwitch backAuto{
      Mode::automatic, "Serve TLS from this engine",
      "the engine takes the TLS back: at the next start it fabricates this machine's pair if it is missing, serves "
      "it, and restricts plain HTTP to the loopback."};
  const struct {
    TLSInstallation installation;
    TLSScreenReport::ModeSwitch offered;
  } cases[] = {
      {{Mode::automatic, std::nullopt}, toProxy},   {{Mode::automatic, Origin::provided}, toProxy},
      {{Mode::provided, Origin::provided}, toProxy}, {{Mode::off, Origin::provided}, backProvided},
      {{Mode::off, Origin::generated}, backAuto},    {{Mode::off, std::nullopt}, backAuto},
  };
  for (const auto& [installation, offered] : cases) {
    EXPECT_EQ(TLSScreenReport::modeSwitchFor(installation), offered) << tlsModeText(installation.mode);
  }
}

}  // namespace
}  // namespace zx4
