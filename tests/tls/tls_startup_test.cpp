// The start-up decision, with a stand-in recipe, an injected environment and
// injected machine addresses.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <map>

#include "common/paths.hpp"
#include "tls/tls_declaration.hpp"
#include "tls/tls_startup.hpp"
#include "tls/tls_test_files.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using Outcome = TLSServiceReport::Outcome;
using Origin = TLSInstallation::Origin;

class TLSStartupTest : public ::testing::Test {
 protected:
  fs::path state() const { return folder_.path() / "state"; }
  fs::path pairFolder() const { return state() / "tls"; }
  fs::path declaration() const { return state() / "tls.json"; }

  TLSStartupInputs inputs() {
    TLSStartupInputs inputs;
    inputs.stateDirectory = state();
    inputs.readEnvironment = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = environment_.find(std::string(name));
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    };
    inputs.provisioner.generate = [this](const fs::path& folder, bool overwrite) {
      overwrites_.push_back(overwrite);
      if (recipeOutcome_.kind == ProvisionOutcome::Kind::generated) test::writeTestPair(folder, "IP:192.0.2.10");
      return recipeOutcome_;
    };
    inputs.drift = [this](const std::string&) { return drift_; };
    inputs.ledger = &ledger_;
    inputs.recipePath = "/opt/zx4/tls/gen-cert.sh";
    return inputs;
  }

  std::optional<HTTPSPair> decide() { return decideTlsStartup(inputs()); }

  test::TemporaryFolder folder_;
  std::map<std::string, std::string> environment_;
  ProvisionOutcome recipeOutcome_ = ProvisionOutcome::of(ProvisionOutcome::Kind::generated);
  std::vector<bool> overwrites_;
  std::vector<std::string> drift_;
  TLSServiceLedger ledger_;
};

TEST_F(TLSStartupTest, AFreshStateMakesThePairServesItAndDeclaresIt) {
  const auto pair = decide();
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, (HTTPSPair{(pairFolder() / "cert.pem").string(), (pairFolder() / "key.pem").string(), 8443}));
  EXPECT_EQ(overwrites_, std::vector<bool>{false});
  EXPECT_EQ(loadTlsDeclaration(declaration()).installation, (TLSInstallation{TLSInstallation::Mode::automatic,
                                                                             Origin::generated}));
  const auto report = ledger_.report();
  EXPECT_EQ(report.outcome, Outcome::served);
  EXPECT_EQ(report.origin, Origin::generated);
  ASSERT_TRUE(report.coverage);
  EXPECT_EQ(report.coverage->ipAddresses, std::vector<std::string>{"192.0.2.10"});
  struct stat folderStatus {};
  ASSERT_EQ(::stat(pairFolder().c_str(), &folderStatus), 0);
  EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
}

// A save of the declaration cut short by a kill leaves its temporary file;
// the start removes it and nothing that only resembles one.
TEST_F(TLSStartupTest, ATemporaryLeftByAnInterruptedSaveIsRemovedAtTheStart) {
  test::writeText(state() / ".tls.json.tmp-0123456789ab", "{");
  test::writeText(state() / ".tls.json.tmp-notes", "kept");
  EXPECT_TRUE(decide());
  EXPECT_FALSE(fs::exists(state() / ".tls.json.tmp-0123456789ab"));
  EXPECT_TRUE(fs::exists(state() / ".tls.json.tmp-notes"));
}

TEST_F(TLSStartupTest, AHalfPairOrADriftedPairOfTheEngineIsMadeAgain) {
  test::writeText(pairFolder() / "key.pem", "old key");
  EXPECT_TRUE(decide());
  ASSERT_TRUE(test::writeTestPair(pairFolder(), "IP:192.0.2.10"));
  drift_ = {"198.51.100.7"};
  EXPECT_TRUE(decide());
  EXPECT_EQ(overwrites_, (std::vector<bool>{true, true}));
}

TEST_F(TLSStartupTest, AnUnreadableDeclarationNeverLeadsToOverwritingThePair) {
  const std::string unreadable = R"({"mode":"Auto"})";
  test::writeText(declaration(), unreadable);
  test::writeText(pairFolder() / "key.pem", "an operator's key");
  EXPECT_FALSE(decide());
  EXPECT_EQ(ledger_.report().outcome, Outcome::withheld);
  EXPECT_EQ(test::readText(pairFolder() / "key.pem"), "an operator's key");

  ASSERT_TRUE(test::writeTestPair(pairFolder(), "IP:192.0.2.10"));
  const auto certificate = test::readText(pairFolder() / "cert.pem");
  drift_ = {"198.51.100.7"};
  EXPECT_TRUE(decide());
  EXPECT_EQ(ledger_.report().outcome, Outcome::served);
  EXPECT_EQ(ledger_.report().origin, std::nullopt);
  EXPECT_EQ(test::readText(pairFolder() / "cert.pem"), certificate);
  EXPECT_TRUE(overwrites_.empty()) << "the recipe ran";
  EXPECT_EQ(test::readText(declaration()), unreadable);
}

TEST_F(TLSStartupTest, AKeyThatDoesNotMatchItsCertificateIsNotServed) {
  ASSERT_TRUE(test::writeTestPair(folder_.path() / "other", "IP:192.0.2.10"));
  ASSERT_TRUE(test::writeTestPair(pairFolder(), "IP:192.0.2.10"));
  fs::copy_file(folder_.path() / "other" / "key.pem", pairFolder() / "key.pem", fs::copy_options::overwrite_existing);
  test::writeText(declaration(), R"({"mode":"provided"})");
  EXPECT_FALSE(decide());
  EXPECT_EQ(ledger_.report().outcome, Outcome::withheld);
  EXPECT_TRUE(overwrites_.empty());
}

TEST_F(TLSStartupTest, ModeOffServesPlainHTTPAndLeavesTheDeclarationAlone) {
  const std::string off = R"({"mode":"off"})";
  test::writeText(declaration(), off);
  environment_["ZX4_TLS_PORT"] = "not a port";
  EXPECT_FALSE(decide());
  EXPECT_EQ(ledger_.report().outcome, Outcome::notRequested);
  EXPECT_FALSE(ledger_.report().condition());
  EXPECT_EQ(test::readText(declaration()), off);

  // The environment pair wins over the declaration, which stays as it is.
  environment_ = {{"ZX4_TLS_CERT", " /etc/zx4/cert.pem "}, {"ZX4_TLS_KEY", "/etc/zx4/key.pem"}};
  EXPECT_EQ(decide(), (HTTPSPair{"/etc/zx4/cert.pem", "/etc/zx4/key.pem", 8443}));
  EXPECT_EQ(ledger_.report().origin, Origin::provided);
  EXPECT_EQ(test::readText(declaration()), off);
  EXPECT_TRUE(overwrites_.empty());
}

TEST_F(TLSStartupTest, AFailedRecipeLeavesPlainHTTPAConditionAndADeclarationWithoutOrigin) {
  recipeOutcome_ = ProvisionOutcome::of(ProvisionOutcome::Kind::recipeNotFound);
  EXPECT_FALSE(decide());
  EXPECT_EQ(ledger_.report().outcome, Outcome::generationFailed);
  EXPECT_EQ(ledger_.report().condition()->key, "tls:generationFailed");
  EXPECT_EQ(test::readText(declaration()), "{\n  \"mode\": \"auto\"\n}\n");
}

TEST_F(TLSStartupTest, AHalfSetEnvironmentPairEndsTheStartAndRecordsNothing) {
  environment_ = {{"ZX4_TLS_CERT", "/etc/zx4/cert.pem"}, {"ZX4_TLS_KEY", " \t"}};
  try {
    decide();
    FAIL() << "the start went on";
  } catch (const HTTPSPairError& error) {
    EXPECT_STREQ(error.what(),
                 "TLS configuration incomplete: ZX4_TLS_CERT is set but ZX4_TLS_KEY is not. Set both, or neither "
                 "to serve as ~/.zx4/tls.json says (by default HTTPS with the engine's own pair).");
  }
  EXPECT_EQ(ledger_.report().outcome, Outcome::undetermined);
  EXPECT_FALSE(fs::exists(declaration()));
}

TEST_F(TLSStartupTest, AProvidedPairIsServedAndItsOriginRecorded) {
  ASSERT_TRUE(test::writeTestPair(pairFolder(), "IP:192.0.2.10"));
  test::writeText(declaration(), R"({"mode":"provided"})");
  drift_ = {"198.51.100.7"};
  EXPECT_TRUE(decide());
  EXPECT_EQ(ledger_.report().origin, Origin::provided);
  EXPECT_EQ(loadTlsDeclaration(declaration()).installation.origin, Origin::provided);
  EXPECT_TRUE(overwrites_.empty());
}

// A private key that users other than its owner can read or write is not
// served (SSH and database servers refuse theirs the same way); its group
// may read it, as Debian's ssl-cert group arranges. The withheld condition
// says why.
TEST_F(TLSStartupTest, AKeyOthersCanReadOrWriteIsNotServed) {
  ASSERT_TRUE(test::writeTestPair(pairFolder(), "IP:192.0.2.10"));
  test::writeText(declaration(), R"({"mode":"provided"})");
  const auto key = pairFolder() / "key.pem";
  const std::pair<mode_t, bool> cases[] = {{0600, true},  {0400, true},  {0640, true},  {0644, false},
                                           {0666, false}, {0602, false}, {0604, false}, {0660, false}};
  for (const auto& [mode, served] : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
    ASSERT_EQ(::chmod(key.c_str(), mode), 0);
    EXPECT_EQ(decide().has_value(), served);
    const auto report = ledger_.report();
    EXPECT_EQ(report.outcome, served ? Outcome::served : Outcome::withheld);
    if (served) continue;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    EXPECT_NE(report.described().find("The pair on disk cannot be served: the key can be read or written by other "
                                      "users than its owner (mode " +
                                      std::string(octal) + ")"),
              std::string::npos)
        << report.described();
  }
  EXPECT_TRUE(overwrites_.empty());
}

// Anyone may put a file in a folder anyone can write to: a key there that
// another user owns is not served, whatever its mode. In a folder only its
// owner writes to, a key another user owns is served (a key kept by root for
// the ssl-cert group).
TEST_F(TLSStartupTest, AKeyAnotherUserOwnsInAFolderAnyoneCanWriteToIsNotServed) {
  ASSERT_TRUE(test::writeTestPair(pairFolder(), "IP:192.0.2.10"));
  test::writeText(declaration(), R"({"mode":"provided"})");
  const auto key = pairFolder() / "key.pem";
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  if (::chown(key.c_str(), other, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "the key cannot be given away here";
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  for (const mode_t folderMode : {0777, 01777}) {
    ASSERT_EQ(::chmod(pairFolder().c_str(), folderMode), 0);
    EXPECT_FALSE(decide()) << std::oct << folderMode;
    EXPECT_NE(ledger_.report().described().find("the key belongs to another user, in a folder anyone can write to"),
              std::string::npos)
        << ledger_.report().described();
  }
  ASSERT_EQ(::chmod(pairFolder().c_str(), 0700), 0);
  EXPECT_TRUE(decide());
}

TEST_F(TLSStartupTest, APairThatCannotBeLoadedNamesTheInstalledRecipe) {
  try {
    makeTlsContext({(folder_.path() / "none.pem").string(), (folder_.path() / "none.pem").string(), 8443});
    FAIL() << "a missing certificate loaded";
  } catch (const HTTPSPairError& error) {
    const std::string sentence = error.what();
    EXPECT_NE(sentence.find("Generate a pair with tls/gen-cert.sh, installed as " +
                            (paths::executableDirectory() / "tls" / "gen-cert.sh").string()),
              std::string::npos)
        << sentence;
  }
}

}  // namespace
}  // namespace zx4
