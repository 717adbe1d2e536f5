// Making the pair again, with a stand-in recipe whose runs the tests can
// hold: what is replaced and declared, what is refused, what a failure
// leaves, one run at a time, and no key material in what is said.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <future>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "tls/pair_check.hpp"
#include "tls/tls_maintenance_fixture.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4::test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

TEST_F(TLSMaintenanceTest, ARegenerationReplacesThePairAndDeclaresItGenerated) {
  struct DeclarationCase {
    std::optional<std::string> before;  // none: no file
    std::string after;
  };
  const std::string generated = "{\n  \"mode\": \"auto\",\n  \"origin\": \"generated\"\n}\n";
  const DeclarationCase cases[] = {
      {std::nullopt, generated},
      {R"({"mode":"auto"})", generated},
      // Already what it would be: left alone, byte for byte.
      {R"({"origin":"generated","mode":"auto"})", R"({"origin":"generated","mode":"auto"})"},
  };
  for (const auto& test : cases) {
    fs::remove_all(state());
    ASSERT_TRUE(writeTestPair(pairFolder(), "IP:192.0.2.99"));
    const auto oldCertificate = readText(certificate());
    // What a run cut short by the end of the process left behind.
    writeText(pairFolder() / ".regenerating-Ab12Cd" / "key.pem", "a key");
    if (test.before) writeText(declaration(), *test.before);
    runs_.clear();

    EXPECT_EQ(regenerate(), TLSMaintenanceOutcome::done());
    EXPECT_EQ(readText(declaration()), test.after);
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_TRUE(runs_[0].overwrite);
    EXPECT_EQ(runs_[0].folder.parent_path(), pairFolder()) << "the recipe wrote over the pair in use";
    EXPECT_NE(readText(certificate()), oldCertificate);
    EXPECT_EQ(pairMismatch(certificate(), key()), "");
    EXPECT_EQ(pairFolderNames(), (std::vector<std::string>{"cert.pem", "key.pem"}));
  }
  EXPECT_TRUE(ledger_.report().regeneratedPair);
  EXPECT_EQ(ledger_.report().condition()->key, "tls:pending:pair");
}

TEST_F(TLSMaintenanceTest, ARegenerationThatIsNotAllowedIsRefusedBeforeAnythingRuns) {
  struct RefusalCase {
    std::string declared;
    std::optional<Origin> servedOrigin;
    Mode servedMode;
    std::string reason;
  };
  const std::string unreadable = R"({"mode":"Auto"})";
  const RefusalCase cases[] = {
      {unreadable, Origin::generated, Mode::automatic,
       declaration().string() +
           " could not be read. The engine does not write over a declaration it could not read: repair or delete the "
           "file."},
      {R"({"mode":"provided","origin":"provided"})", Origin::provided, Mode::provided,
       "The engine does not write over the TLS pair this machine is serving (mode provided, origin provided). Only a "
       "pair the engine fabricated itself is refabricated — the recipe ships at /opt/zx4/tls/gen-cert.sh and can be "
       "run by hand."},
      {R"({"mode":"off"})", std::nullopt, Mode::off,
       "The engine does not write over the TLS pair this machine is serving (mode off, origin undeclared). Only a pair "
       "the engine fabricated itself is refabricated — the recipe ships at /opt/zx4/tls/gen-cert.sh and can be run by "
       "hand."},
      // The served pair was installed by hand, whatever the file says now.
      {R"({"mode":"auto"})", Origin::provided, Mode::automatic,
       "The engine does not write over the TLS pair this machine is serving (mode auto, origin provided). Only a pair "
       "the engine fabricated itself is refabricated — the recipe ships at /opt/zx4/tls/gen-cert.sh and can be run by "
       "hand."},
  };
  for (const auto& test : cases) {
    writeText(declaration(), test.declared);
    auto served = servedGenerated();
    served.origin = test.servedOrigin;
    served.mode = test.servedMode;
    EXPECT_EQ(regenerate(served), TLSMaintenanceOutcome::refused(test.reason)) << test.declared;
    EXPECT_EQ(readText(declaration()), test.declared);
  }
  EXPECT_TRUE(runs_.empty()) << "the recipe ran";
  EXPECT_EQ(ledger_.report(), TLSChangeReport{});
}

TEST_F(TLSMaintenanceTest, AFailedOrMismatchedRegenerationLeavesTheOldPairInPlace) {
  struct FailureCase {
    std::string name;
    Recipe recipe;
    std::string reasonStart;
  };
  const FailureCase cases[] = {
      {"half a pair, then a failure",
       [](const Path& folder) {
         writeText(folder / "key.pem", "half");
         return ProvisionOutcome::of(RecipeKind::failed, "openssl died", 1);
       },
       "The certificate recipe failed (exit 1): openssl died"},
      {"a key of another certificate",
       [](const Path& folder) {
         makesAPair(folder / "other");
         makesAPair(folder);
         fs::copy_file(folder / "other" / "key.pem", folder / "key.pem", fs::copy_options::overwrite_existing);
         return ProvisionOutcome::of(RecipeKind::generated);
       },
       "The certificate recipe made a pair that cannot be served: the key does not match the certificate. The pair "
       "on disk is left as it was."},
      {"success without files", [](const Path&) { return ProvisionOutcome::of(RecipeKind::generated); },
       "The certificate recipe reported success but no pair is on disk at " + pairFolder().string() + "/"},
      {"a pair left alone", [](const Path&) { return ProvisionOutcome::of(RecipeKind::pairAlreadyPresent); },
       "The certificate recipe found an existing pair and left it alone, although it was asked to replace it."},
      {"stopped at the limit",
       [](const Path&) { return ProvisionOutcome::of(RecipeKind::timedOut, "still thinking", 137); },
       "The certificate recipe ran out of time and was stopped: still thinking"},
      {"not launchable",
       [](const Path&) { return ProvisionOutcome::of(RecipeKind::couldNotLaunch, "Permission denied"); },
       "The certificate recipe could not be launched: Permission denied. Check the executable bit on "
       "/opt/zx4/tls/gen-cert.sh."},
  };
  ASSERT_TRUE(writeTestPair(pairFolder(), "IP:192.0.2.99"));
  const auto oldCertificate = readText(certificate());
  const auto oldKey = readText(key());
  const std::string declared = R"({"mode":"auto"})";
  writeText(declaration(), declared);
  for (const auto& test : cases) {
    recipe_ = test.recipe;
    const auto outcome = regenerate();
    EXPECT_EQ(outcome.kind, MaintenanceKind::failed) << test.name;
    EXPECT_TRUE(outcome.reason.starts_with(test.reasonStart)) << test.name << ": " << outcome.reason;
    EXPECT_EQ(readText(certificate()), oldCertificate) << test.name;
    EXPECT_EQ(readText(key()), oldKey) << test.name;
    EXPECT_EQ(pairFolderNames(), (std::vector<std::string>{"cert.pem", "key.pem"})) << test.name;
  }
  EXPECT_EQ(readText(declaration()), declared);
  EXPECT_EQ(ledger_.report(), TLSChangeReport{});
}

TEST_F(TLSMaintenanceTest, ASecondRegenerationWaitsForTheFirstAndBothLeaveOneMatchingPair) {
  std::mutex gateLock;
  std::condition_variable changed;
  bool released = false;
  int entered = 0;
  int running = 0;
  int mostAtOnce = 0;
  recipe_ = [&](const Path& folder) {
    {
      std::unique_lock guard(gateLock);
      mostAtOnce = std::max(mostAtOnce, ++running);
      ++entered;
      changed.notify_all();
      // The first run is held until the test lets it go.
      changed.wait_for(guard, kGenerous, [&] { return released || entered > 1; });
    }
    auto outcome = makesAPair(folder);
    const std::lock_guard guard(gateLock);
    --running;
    return outcome;
  };
  // However the test ends, the held run is let go before the pool joins.
  const auto letGo = [&] {
    const std::lock_guard guard(gateLock);
    released = true;
    changed.notify_all();
  };
  const std::unique_ptr<void, std::function<void(void*)>> releaseAtEnd(&released, [&](void*) { letGo(); });
  TLSMaintenance maintenance(pool_, settings());
  asio::io_context control;
  std::vector<TLSMaintenanceOutcome> outcomes;
  const auto collect = [&](std::exception_ptr, TLSMaintenanceOutcome outcome) { outcomes.push_back(outcome); };

  asio::co_spawn(control, maintenance.regenerate(servedGenerated()), collect);
  control.poll();
  {
    std::unique_lock guard(gateLock);
    ASSERT_TRUE(changed.wait_for(guard, kGenerous, [&] { return entered == 1; }));
  }
  asio::co_spawn(control, maintenance.regenerate(servedGenerated()), collect);
  control.poll();
  // The pool has a free thread: work queued after the second regeneration
  // runs there, and a second run of the recipe would have been taken first.
  std::promise<void> idle;
  asio::post(pool_.executor(), [&idle] { idle.set_value(); });
  ASSERT_EQ(idle.get_future().wait_for(kGenerous), std::future_status::ready);
  {
    const std::lock_guard guard(gateLock);
    EXPECT_EQ(entered, 1) << "the second regeneration ran the recipe during the first";
  }
  letGo();
  control.restart();
  control.run();

  EXPECT_EQ(outcomes, std::vector<TLSMaintenanceOutcome>(2, TLSMaintenanceOutcome::done()));
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(mostAtOnce, 1);
  EXPECT_EQ(pairMismatch(certificate(), key()), "");
  EXPECT_EQ(pairFolderNames(), (std::vector<std::string>{"cert.pem", "key.pem"}));
}


TEST_F(TLSMaintenanceTest, KeyMaterialNeverReachesTheReasonOrTheLog) {
  test::configureTestLogging(LogLevel::debug, std::nullopt);
  const auto since = test::logRing().lastId();
  const std::string printed =
      "making\n-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49\n-----END PRIVATE KEY-----\nfailed";
  for (const auto kind : {RecipeKind::failed, RecipeKind::timedOut}) {
    recipe_ = [&](const Path&) { return ProvisionOutcome::of(kind, printed, 1); };
    const auto outcome = regenerate();
    EXPECT_EQ(outcome.kind, MaintenanceKind::failed);
    EXPECT_TRUE(outcome.reason.ends_with("making | [private key withheld] | failed")) << outcome.reason;
    EXPECT_EQ(outcome.reason.find("MIGH"), std::string::npos) << outcome.reason;
  }
  for (const auto& entry : test::logRing().getLogsSince(since, LogBuffer::kCapacity)) {
    EXPECT_EQ(entry.message.find("MIGH"), std::string::npos);
    for (const auto& [name, value] : entry.metadata) EXPECT_EQ(value.find("MIGH"), std::string::npos) << name;
  }
}


}  // namespace
}  // namespace zx4::test
