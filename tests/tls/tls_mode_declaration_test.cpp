// Declaring a mode: what the file keeps, what is pending until the next
// start, what a failed write leaves; and both actions doing their file and
// recipe work on the pool, never on the caller's thread.

#include <gtest/gtest.h>

#include "support/failing_file_io.hpp"
#include "tls/pair_check.hpp"
#include "tls/tls_maintenance_fixture.hpp"

namespace zx4::test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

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
  std::vector<std::string> regularFileNames(const fs::path& folder) override {
    noted();
    return real_->regularFileNames(folder);
  }
  void removeFile(const fs::path& path) override {
    noted();
    real_->removeFile(path);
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

TEST_F(TLSMaintenanceTest, AModeDeclarationKeepsTheOriginAndIsPendingUntilTheNextStart) {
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
  const TLSServiceLedger service;
  for (const auto& test : cases) {
    fs::remove(declaration());
    if (test.before) writeText(declaration(), *test.before);
    EXPECT_EQ(declare(test.mode, test.served), TLSMaintenanceOutcome::done());
    EXPECT_EQ(readText(declaration()), test.after);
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

TEST_F(TLSMaintenanceTest, ADeclarationThatCannotBeWrittenOrReadIsLeftAsItWas) {
  auto failing = std::make_shared<FailingFileIO>();
  failing->failReplace = true;
  io_ = failing;
  const std::string declared = R"({"mode":"auto"})";
  writeText(declaration(), declared);
  const auto path = declaration().string();
  EXPECT_EQ(declare(Mode::off, Mode::automatic),
            TLSMaintenanceOutcome::failed(path + " could not be written: write " + path + ": No space left on device"));
  EXPECT_EQ(readText(declaration()), declared);
  EXPECT_EQ(ledger_.report(), TLSChangeReport{});

  // The pair is made again all the same, and counts as such.
  const auto outcome = regenerate();
  EXPECT_EQ(outcome, TLSMaintenanceOutcome::failed(
                         "The TLS pair was generated but " + path + " could not be written: write " + path +
                         ": No space left on device. The pair on disk is the new one; the engine will not know it "
                         "fabricated it until the file is repaired."));
  EXPECT_EQ(readText(declaration()), declared);
  EXPECT_EQ(pairMismatch(certificate(), key()), "");
  EXPECT_TRUE(ledger_.report().regeneratedPair);

  const std::string unreadable = "{not json";
  writeText(declaration(), unreadable);
  io_ = systemStoreFileIO();
  EXPECT_EQ(declare(Mode::off, Mode::automatic).kind, MaintenanceKind::refused);
  EXPECT_EQ(readText(declaration()), unreadable);
}


TEST_F(TLSMaintenanceTest, TheRecipeAndTheFilesAreHandledOnThePoolNeverByTheCaller) {
  const auto noting = std::make_shared<ThreadNotingFileIO>();
  io_ = noting;
  std::vector<std::thread::id> callers;
  TLSMaintenance maintenance(pool_, settings());
  const auto calledFrom = [&](asio::awaitable<TLSMaintenanceOutcome> action) -> asio::awaitable<TLSMaintenanceOutcome> {
    callers.push_back(std::this_thread::get_id());
    co_return co_await std::move(action);
  };
  EXPECT_EQ(runSync(calledFrom(maintenance.regenerate(servedGenerated()))), TLSMaintenanceOutcome::done());
  EXPECT_EQ(runSync(calledFrom(maintenance.declare(Mode::off, Mode::automatic))), TLSMaintenanceOutcome::done());
  ASSERT_EQ(runs_.size(), 1u);
  const auto fileThreads = noting->threads();
  ASSERT_FALSE(fileThreads.empty());
  for (const auto caller : callers) {
    EXPECT_NE(runs_[0].thread, caller);
    for (const auto thread : fileThreads) EXPECT_NE(thread, caller);
  }
}


}  // namespace
}  // namespace zx4::test
