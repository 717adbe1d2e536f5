// The reports of the TLS ledgers and the conditions they give the machine
// report.

#include <gtest/gtest.h>

#include "tls/tls_change_ledger.hpp"
#include "tls/tls_service_ledger.hpp"

namespace zx4 {
namespace {

using Outcome = TLSServiceReport::Outcome;

TLSServiceReport reportOf(Outcome outcome) {
  TLSServiceReport report;
  report.outcome = outcome;
  report.certificatePath = "/home/op/.zx4/tls/cert.pem";
  report.declarationPath = "/home/op/.zx4/tls.json";
  report.recipePath = "/opt/zx4/tls/gen-cert.sh";
  return report;
}

TEST(TLSLedgersTest, OnlyAWithheldOrFailedServiceNeedsTheOperator) {
  for (const auto outcome : {Outcome::undetermined, Outcome::served, Outcome::notRequested}) {
    EXPECT_FALSE(reportOf(outcome).condition()) << tlsServiceOutcomeText(outcome);
    EXPECT_EQ(reportOf(outcome).described(), "TLS resolved");
  }
  const auto withheld = reportOf(Outcome::withheld).condition();
  ASSERT_TRUE(withheld);
  EXPECT_EQ(withheld->key, "tls:withheld");
  EXPECT_EQ(withheld->title, "TLS");
  EXPECT_EQ(withheld->described,
            "TLS is configured but no certificate is being served — browser monitoring will not start. Install the "
            "pair at /home/op/.zx4/tls/cert.pem, or run /opt/zx4/tls/gen-cert.sh and declare \"origin\": "
            "\"generated\" in /home/op/.zx4/tls.json");
  const auto failed = reportOf(Outcome::generationFailed).condition();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->key, "tls:generationFailed");
  EXPECT_EQ(failed->described,
            "TLS is configured but the certificate could not be generated — browser monitoring will not start. The "
            "startup log says what the recipe reported; it ships at /opt/zx4/tls/gen-cert.sh and can be run by hand");
}

TEST(TLSLedgersTest, PendingChangesNameThemselvesInTheirKeyAndSentence) {
  TLSChangeLedger ledger;
  EXPECT_FALSE(ledger.report().condition());
  ledger.recordDeclaredMode(TLSInstallation::Mode::off, TLSInstallation::Mode::automatic);
  EXPECT_EQ(ledger.report().condition()->key, "tls:pending:mode:off");
  ledger.markPairRegenerated();
  const auto both = ledger.report().condition();
  EXPECT_EQ(both->key, "tls:pending:pair+mode:off");
  EXPECT_EQ(both->described,
            "A TLS pair has been generated on this machine and is not the one this engine is serving. TLS mode "
            "\"off\" is declared on this machine and is not the one in effect. It takes effect at the next start — "
            "the same restart as Apply, which interrupts captures in progress. Choose your moment.");
  ledger.recordDeclaredMode(TLSInstallation::Mode::automatic, TLSInstallation::Mode::automatic);
  EXPECT_EQ(ledger.report().condition()->key, "tls:pending:pair");
  const auto conditions = tlsMachineConditions(reportOf(Outcome::generationFailed), ledger.report());
  ASSERT_EQ(conditions.size(), 2u);
  EXPECT_EQ(conditions[0].key, "tls:generationFailed");
  EXPECT_EQ(conditions[1].key, "tls:pending:pair");
}

}  // namespace
}  // namespace zx4
