// The TLS maintenance actions with a stand-in recipe whose runs the tests
// can hold, a file layer that can fail its writes, and the log ring.

#include "tls/tls_maintenance.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "server/support/run_sync.hpp"
#include "support/failing_file_io.hpp"
#include "tls/pair_check.hpp"
#include "tls/tls_test_files.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Mode = TlsInstallation::Mode;
using Origin = TlsInstallation::Origin;
using MaintenanceKind = TlsMaintenanceOutcome::Kind;
using RecipeKind = ProvisionOutcome::Kind;

constexpr auto kGenerous = std::chrono::seconds(60);
constexpr const char* kRecipePath = "/opt/zx4/tls/gen-cert.sh";

// What the stand-in recipe does in the folder it is given.
using Recipe = std::function<ProvisionOutcome(const fs::path& folder)>;

ProvisionOutcome makesAPair(const fs::path& folder) {
  return test::writeTestPair(folder, "IP:192.0.2.10") ? ProvisionOutcome::of(RecipeKind::generated)
                                                      : ProvisionOutcome::of(RecipeKind::failed, "openssl", 1);
}

TlsServiceReport servedGenerated() {
  TlsServiceReport report;
  report.outcome = TlsServiceReport::Outcome::served;
  report.mode = Mode::automatic;
  report.origin = Origin::generated;
  return report;
}

// Notes which thread did each file operation.
class ThreadNotingFileIO final : public StoreFileIO {
 public:
  bool exists(const fs::path& path) override {
    noted();
    return real_->exists(path);
  }
  void createDirectories(const fs::path& folder) override {
    noted();
    real_->createDirectories(folder);
  }
  std::string readFile(const fs::path& path) override {
    noted();
    return real_->readFile(path);
  }
  void replaceFile(const fs::path& path, std::string_view bytes) override {
    noted();
    real_->replaceFile(path, bytes);
  }
  void moveWithoutReplacing(const fs::path& from, const fs::path& to) override {
    noted();
    real_->moveWithoutReplacing(from, to);
  }

  std::vector<std::thread::id> threads() {
    const std::lock_guard guard(lock_);
    return threads_;
  }

 private:
  void noted() {
    const std::lock_guard guard(lock_);
    threads_.push_back(std::this_thread::get_id());
  }

  std::shared_ptr<StoreFileIO> real_ = systemStoreFileIO();
  std::mutex lock_;
  std::vector<std::thread::id> threads_;
};

class TlsMaintenanceTest : public ::testing::Test {
 protected:
  fs::path state() const { return folder_.path() / "state"; }
  fs::path pairFolder() const { return state() / "tls"; }
  fs::path certificate() const { return pairFolder() / "cert.pem"; }
  fs::path key() const { return pairFolder() / "key.pem"; }
  fs::path declaration() const { return state() / "tls.json"; }

  TlsMaintenanceSettings settings() {
    TlsMaintenanceSettings settings;
    settings.stateDirectory = state();
    settings.provisioner.generate = [this](const fs::path& folder, bool overwrite) {
      {
        const std::lock_guard guard(lock_);
        runs_.push_back({folder, overwrite, std::this_thread::get_id()});
      }
      return recipe_(folder);
    };
    settings.ledger = &ledger_;
    settings.io = io_;
    settings.recipePath = kRecipePath;
    return settings;
  }

  TlsMaintenanceOutcome regenerate(const TlsServiceReport& served = servedGenerated()) {
    TlsMaintenance maintenance(pool_, settings());
    return test::runSync(maintenance.regenerate(served));
  }

  TlsMaintenanceOutcome declare(Mode mode, Mode served) {
    TlsMaintenance maintenance(pool_, settings());
    return test::runSync(maintenance.declare(mode, served));
  }

  // Nothing the recipe was given is left in the pair folder.
  std::vector<std::string> pairFolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pairFolder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  struct Run {
    fs::path folder;
    bool overwrite = false;
    std::thread::id thread;
  };

  test::TemporaryFolder folder_;
  BlockingPool pool_{2};
  TlsChangeLedger ledger_;
  std::shared_ptr<StoreFileIO> io_ = systemStoreFileIO();
  Recipe recipe_ = makesAPair;
  std::mutex lock_;
  std::vector<Run> runs_;
};

TEST_F(TlsMaintenanceTest, ARegenerationReplacesThePairAndDeclaresItGenerated) {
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
    ASSERT_TRUE(test::writeTestPair(pairFolder(), "IP:192.0.2.99"));
    const auto oldCertificate = test::readText(certificate());
    // What a run cut short by the end of the process left behind.
    test::writeText(pairFolder() / ".regenerating-Ab12Cd" / "key.pem", "a key");
    if (test.before) test::writeText(declaration(), *test.before);
    runs_.clear();

    EXPECT_EQ(regenerate(), TlsMaintenanceOutcome::done());
    EXPECT_EQ(test::readText(declaration()), test.after);
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_TRUE(runs_[0].overwrite);
    EXPECT_EQ(runs_[0].folder.parent_path(), pairFolder()) << "the recipe wrote over the pair in use";
    EXPECT_NE(test::readText(certificate()), oldCertificate);
    EXPECT_EQ(pairMismatch(certificate(), key()), "");
    EXPECT_EQ(pairFolderNames(), (std::vector<std::string>{"cert.pem", "key.pem"}));
  }
  EXPECT_TRUE(ledger_.report().regeneratedPair);
  EXPECT_EQ(ledger_.report().condition()->key, "tls:pending:pair");
}

TEST_F(TlsMaintenanceTest, ARegenerationThatIsNotAllowedIsRefusedBeforeAnythingRuns) {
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
    test::writeText(declaration(), test.declared);
    auto served = servedGenerated();
    served.origin = test.servedOrigin;
    served.mode = test.servedMode;
    EXPECT_EQ(regenerate(served), TlsMaintenanceOutcome::refused(test.reason)) << test.declared;
    EXPECT_EQ(test::readText(declaration()), test.declared);
  }
  EXPECT_TRUE(runs_.empty()) << "the recipe ran";
  EXPECT_EQ(ledger_.report(), TlsChangeReport{});
}

TEST_F(TlsMaintenanceTest, AFailedOrMismatchedRegenerationLeavesTheOldPairInPlace) {
  struct FailureCase {
    std::string name;
    Recipe recipe;
    std::string reasonStart;
  };
  const FailureCase cases[] = {
      {"half a pair, then a failure",
       [](const fs::path& folder) {
         test::writeText(folder / "key.pem", "half");
         return ProvisionOutcome::of(RecipeKind::failed, "openssl died", 1);
       },
       "The certificate recipe failed (exit 1): openssl died"},
      {"a key of another certificate",
       [](const fs::path& folder) {
         makesAPair(folder / "other");
         makesAPair(folder);
         fs::copy_file(folder / "other" / "key.pem", folder / "key.pem", fs::copy_options::overwrite_existing);
         return ProvisionOutcome::of(RecipeKind::generated);
       },
       "The certificate recipe made a pair that cannot be served: the key does not match the certificate. The pair "
       "on disk is left as it was."},
      {"success without files", [](const fs::path&) { return ProvisionOutcome::of(RecipeKind::generated); },
       "The certificate recipe reported success but no pair is on disk at " + pairFolder().string() + "/"},
      {"a pair left alone", [](const fs::path&) { return ProvisionOutcome::of(RecipeKind::pairAlreadyPresent); },
       "The certificate recipe found an existing pair and left it alone, although it was asked to replace it."},
      {"stopped at the limit",
       [](const fs::path&) { return ProvisionOutcome::of(RecipeKind::timedOut, "still thinking", 137); },
       "The certificate recipe ran out of time and was stopped: still thinking"},
      {"not launchable",
       [](const fs::path&) { return ProvisionOutcome::of(RecipeKind::couldNotLaunch, "Permission denied"); },
       "The certificate recipe could not be launched: Permission denied. Check the executable bit on "
       "/opt/zx4/tls/gen-cert.sh."},
  };
  ASSERT_TRUE(test::writeTestPair(pairFolder(), "IP:192.0.2.99"));
  const auto oldCertificate = test::readText(certificate());
  const auto oldKey = test::readText(key());
  const std::string declared = R"({"mode":"auto"})";
  test::writeText(declaration(), declared);
  for (const auto& test : cases) {
    recipe_ = test.recipe;
    const auto outcome = regenerate();
    EXPECT_EQ(outcome.kind, MaintenanceKind::failed) << test.name;
    EXPECT_TRUE(outcome.reason.starts_with(test.reasonStart)) << test.name << ": " << outcome.reason;
    EXPECT_EQ(test::readText(certificate()), oldCertificate) << test.name;
    EXPECT_EQ(test::readText(key()), oldKey) << test.name;
    EXPECT_EQ(pairFolderNames(), (std::vector<std::string>{"cert.pem", "key.pem"})) << test.name;
  }
  EXPECT_EQ(test::readText(declaration()), declared);
  EXPECT_EQ(ledger_.report(), TlsChangeReport{});
}

TEST_F(TlsMaintenanceTest, ASecondRegenerationWaitsForTheFirstAndBothLeaveOneMatchingPair) {
  std::mutex gateLock;
  std::condition_variable changed;
  bool released = false;
  int entered = 0;
  int running = 0;
  int mostAtOnce = 0;
  recipe_ = [&](const fs::path& folder) {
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
  TlsMaintenance maintenance(pool_, settings());
  asio::io_context control;
  std::vector<TlsMaintenanceOutcome> outcomes;
  const auto collect = [&](std::exception_ptr, TlsMaintenanceOutcome outcome) { outcomes.push_back(outcome); };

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

  EXPECT_EQ(outcomes, std::vector<TlsMaintenanceOutcome>(2, TlsMaintenanceOutcome::done()));
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(mostAtOnce, 1);
  EXPECT_EQ(pairMismatch(certificate(), key()), "");
  EXPECT_EQ(pairFolderNames(), (std::vector<std::string>{"cert.pem", "key.pem"}));
}

TEST_F(TlsMaintenanceTest, AModeDeclarationKeepsTheOriginAndIsPendingUntilTheNextStart) {
  struct DeclareCase {
    std::optional<std::string> before;
    Mode mode;
    Mode served;
    std::string after;
    std::optional<std::string> conditionKey;
  };
  const DeclareCase cases[] = {
      {std::nullopt, Mode::automatic, Mode::automatic, "{\n  \"mode\": \"auto\"\n}\n", std::nullopt},
      {R"({"mode":"auto","origin":"provided"})", Mode::off, Mode::automatic,
       "{\n  \"mode\": \"off\",\n  \"origin\": \"provided\"\n}\n", "tls:pending:mode:off"},
      // Declaring the mode in effect clears what was pending.
      {std::nullopt, Mode::automatic, Mode::automatic, "{\n  \"mode\": \"auto\"\n}\n", std::nullopt},
  };
  const TlsServiceLedger service;
  for (const auto& test : cases) {
    fs::remove(declaration());
    if (test.before) test::writeText(declaration(), *test.before);
    EXPECT_EQ(declare(test.mode, test.served), TlsMaintenanceOutcome::done());
    EXPECT_EQ(test::readText(declaration()), test.after);
    const auto conditions = tlsMachineConditions(service.report(), ledger_.report());
    if (!test.conditionKey) {
      EXPECT_TRUE(conditions.empty());
      continue;
    }
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(conditions[0].key, *test.conditionKey);
  }
  EXPECT_TRUE(runs_.empty());
}

TEST_F(TlsMaintenanceTest, ADeclarationThatCannotBeWrittenOrReadIsLeftAsItWas) {
  auto failing = std::make_shared<test::FailingFileIO>();
  failing->failReplace = true;
  io_ = failing;
  const std::string declared = R"({"mode":"auto"})";
  test::writeText(declaration(), declared);
  const auto path = declaration().string();
  EXPECT_EQ(declare(Mode::off, Mode::automatic),
            TlsMaintenanceOutcome::failed(path + " could not be written: write " + path + ": No space left on device"));
  EXPECT_EQ(test::readText(declaration()), declared);
  EXPECT_EQ(ledger_.report(), TlsChangeReport{});

  // The pair is made again all the same, and counts as such.
  const auto outcome = regenerate();
  EXPECT_EQ(outcome, TlsMaintenanceOutcome::failed(
                         "The TLS pair was generated but " + path + " could not be written: write " + path +
                         ": No space left on device. The pair on disk is the new one; the engine will not know it "
                         "fabricated it until the file is repaired."));
  EXPECT_EQ(test::readText(declaration()), declared);
  EXPECT_EQ(pairMismatch(certificate(), key()), "");
  EXPECT_TRUE(ledger_.report().regeneratedPair);

  const std::string unreadable = "{not json";
  test::writeText(declaration(), unreadable);
  io_ = systemStoreFileIO();
  EXPECT_EQ(declare(Mode::off, Mode::automatic).kind, MaintenanceKind::refused);
  EXPECT_EQ(test::readText(declaration()), unreadable);
}

TEST_F(TlsMaintenanceTest, KeyMaterialNeverReachesTheReasonOrTheLog) {
  configureLogging(LogLevel::debug, std::nullopt);
  const auto since = LogBuffer::shared().lastId();
  const std::string printed =
      "making\n-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49\n-----END PRIVATE KEY-----\nfailed";
  for (const auto kind : {RecipeKind::failed, RecipeKind::timedOut}) {
    recipe_ = [&](const fs::path&) { return ProvisionOutcome::of(kind, printed, 1); };
    const auto outcome = regenerate();
    EXPECT_EQ(outcome.kind, MaintenanceKind::failed);
    EXPECT_TRUE(outcome.reason.ends_with("making | [private key withheld] | failed")) << outcome.reason;
    EXPECT_EQ(outcome.reason.find("MIGH"), std::string::npos) << outcome.reason;
  }
  for (const auto& entry : LogBuffer::shared().getLogsSince(since, LogBuffer::kCapacity)) {
    EXPECT_EQ(entry.message.find("MIGH"), std::string::npos);
    for (const auto& [name, value] : entry.metadata) EXPECT_EQ(value.find("MIGH"), std::string::npos) << name;
  }
}

TEST_F(TlsMaintenanceTest, TheRecipeAndTheFilesAreHandledOnThePoolNeverByTheCaller) {
  const auto noting = std::make_shared<ThreadNotingFileIO>();
  io_ = noting;
  std::vector<std::thread::id> callers;
  TlsMaintenance maintenance(pool_, settings());
  const auto calledFrom = [&](asio::awaitable<TlsMaintenanceOutcome> action) -> asio::awaitable<TlsMaintenanceOutcome> {
    callers.push_back(std::this_thread::get_id());
    co_return co_await std::move(action);
  };
  EXPECT_EQ(test::runSync(calledFrom(maintenance.regenerate(servedGenerated()))), TlsMaintenanceOutcome::done());
  EXPECT_EQ(test::runSync(calledFrom(maintenance.declare(Mode::off, Mode::automatic))), TlsMaintenanceOutcome::done());
  ASSERT_EQ(runs_.size(), 1u);
  const auto fileThreads = noting->threads();
  ASSERT_FALSE(fileThreads.empty());
  for (const auto caller : callers) {
    EXPECT_NE(runs_[0].thread, caller);
    for (const auto thread : fileThreads) EXPECT_NE(thread, caller);
  }
}

}  // namespace
}  // namespace zx4
