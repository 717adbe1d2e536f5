// The certificate recipe runner, with shell scripts standing in for the
// recipe.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/paths.hpp"
#include "tls/certificate_provisioner.hpp"
#include "tls/tls_test_files.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using OutcomeKind = ProvisionOutcome::Kind;

// A process that is gone, or dead and waiting to be reaped.
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  stat >> pidText >> name >> state;
  return !stat || state == "Z";
}

class CertificateProvisionerTest : public ::testing::Test {
 protected:
  fs::path recipe() const { return folder_.path() / "recipe" / "gen-cert.sh"; }
  fs::path pairFolder() const { return folder_.path() / "pair"; }
  ProvisionOutcome run(const std::string& body, bool overwrite = false,
                       std::chrono::milliseconds limit = kRecipeTimeLimit) {
    test::writeScript(recipe(), body);
    return runCertificateRecipe({recipe()}, pairFolder(), overwrite, limit);
  }

  test::TemporaryFolder folder_;
};

TEST_F(CertificateProvisionerTest, TheRecipeIsLookedForBesideTheExecutableOnly) {
  // Scripts where a run from this working folder might pick them up.
  test::writeScript(folder_.path() / "deploy" / "tls" / "gen-cert.sh", "exit 0");
  test::writeScript(folder_.path() / "tls" / "gen-cert.sh", "exit 0");
  const auto previous = fs::current_path();
  fs::current_path(folder_.path());
  const auto candidates = recipeCandidates();
  fs::current_path(previous);
  EXPECT_EQ(candidates, std::vector<fs::path>{paths::executableDirectory() / "tls" / "gen-cert.sh"});
  EXPECT_EQ(kRecipeTimeLimit, std::chrono::seconds(60));
}

TEST_F(CertificateProvisionerTest, AMissingOrNonExecutableRecipeIsReportedWithThePathsSearched) {
  const auto missing = folder_.path() / "nowhere" / "gen-cert.sh";
  const auto plain = folder_.path() / "plain.sh";
  test::writeText(plain, "#!/bin/sh\nexit 0\n");
  const auto outcome = runCertificateRecipe({missing, plain}, pairFolder(), false);
  EXPECT_EQ(outcome.kind, OutcomeKind::recipeNotFound);
  EXPECT_EQ(outcome.searched, (std::vector<std::string>{missing.string(), plain.string()}));
}

TEST_F(CertificateProvisionerTest, TheRecipeGetsItsArgumentsAndASystemPath) {
  const auto seen = folder_.path() / "seen.txt";
  const std::string body = "echo \"$*\" > '" + seen.string() + "'\necho \"$PATH\" >> '" + seen.string() + "'";
  EXPECT_EQ(run(body).kind, OutcomeKind::generated);
  const auto plainRun = test::readText(seen);
  EXPECT_EQ(plainRun.substr(0, plainRun.find('\n')), "--non-interactive --dir " + pairFolder().string());
  EXPECT_TRUE(plainRun.substr(plainRun.find('\n') + 1).starts_with("/usr/bin:/bin:/usr/sbin:/sbin"));
  EXPECT_EQ(run(body, /*overwrite=*/true).kind, OutcomeKind::generated);
  const auto forcedRun = test::readText(seen);
  EXPECT_EQ(forcedRun.substr(0, forcedRun.find('\n')), "--non-interactive --dir " + pairFolder().string() + " --force");
}

TEST_F(CertificateProvisionerTest, TheExitStatusDecidesTheOutcome) {
  struct StatusCase {
    std::string body;
    ProvisionOutcome expected;
  };
  const StatusCase cases[] = {
      {"exit 0", ProvisionOutcome::of(OutcomeKind::generated)},
      {"echo there already; exit 2", ProvisionOutcome::of(OutcomeKind::pairAlreadyPresent)},
      {"exit 3", ProvisionOutcome::of(OutcomeKind::failed, "", 3)},
      {"for n in 1 2 3 4 5 6 7; do echo line $n; done; echo; echo last >&2; exit 1",
       ProvisionOutcome::of(OutcomeKind::failed, "line 4 | line 5 | line 6 | line 7 | last", 1)},
  };
  for (const auto& test : cases) EXPECT_EQ(run(test.body), test.expected) << test.body;
}

TEST_F(CertificateProvisionerTest, KeyMaterialTheRecipePrintsNeverReachesTheOutcome) {
  const auto outcome = run(
      "echo making\necho '-----BEGIN PRIVATE KEY-----'\necho MIGHAgEAMBMGByqGSM49AgEGCCqGSM49\n"
      "echo '-----END PRIVATE KEY-----'\necho '-----BEGIN EC PRIVATE KEY-----'\necho c2VjcmV0\necho failed\nexit 1");
  EXPECT_EQ(outcome.kind, OutcomeKind::failed);
  EXPECT_EQ(outcome.text, "making | [private key withheld] | [private key withheld]");
  EXPECT_EQ(outcome.text.find("MIGH"), std::string::npos);
  EXPECT_EQ(outcome.text.find("c2Vj"), std::string::npos);
}

TEST_F(CertificateProvisionerTest, ARecipeThatOutlastsItsLimitIsKilledWithEverythingItStarted) {
  // A recipe that closes its output and goes on is stopped all the same.
  EXPECT_EQ(run("exec > /dev/null 2>&1\nsleep 600", false, std::chrono::seconds(2)).kind, OutcomeKind::timedOut);
  const auto pidFile = folder_.path() / "child.pid";
  const auto outcome = run("sleep 600 &\necho $! > '" + pidFile.string() + "'\nwait", false, std::chrono::seconds(2));
  EXPECT_EQ(outcome.kind, OutcomeKind::timedOut);
  // On a machine too busy to start the script within the limit, nothing was
  // left running to check.
  const auto pidText = test::readText(pidFile);
  if (pidText.empty()) return;
  const pid_t sleeper = std::stoi(pidText);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended(sleeper) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended(sleeper)) << "the recipe's own child outlived the limit";
}

TEST_F(CertificateProvisionerTest, TheInstalledRecipeMakesAPrivatePairOnceAndReplacesItOnlyWhenForced) {
  const auto candidates = recipeCandidates();
  const auto pair = pairFolder();
  EXPECT_EQ(runCertificateRecipe(candidates, pair, false).kind, OutcomeKind::generated);
  const auto certificate = test::readText(pair / "cert.pem");
  EXPECT_EQ(runCertificateRecipe(candidates, pair, false).kind, OutcomeKind::pairAlreadyPresent);
  EXPECT_EQ(test::readText(pair / "cert.pem"), certificate);
  EXPECT_EQ(runCertificateRecipe(candidates, pair, true).kind, OutcomeKind::generated);
  EXPECT_NE(test::readText(pair / "cert.pem"), certificate);
  EXPECT_EQ(fs::status(pair).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(pair / "key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pair)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cert.pem", "key.pem"})) << "temporary files were left behind";
}

}  // namespace
}  // namespace zx4
