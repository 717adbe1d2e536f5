/*
 * Checks that the ledger counts renamed recordings, words a report from the latest one, and hands
 * a report to its observer for each record. The first test runs on one thread and pins the
 * sentences; the second records from eight threads while the observer reads the ledger again.
 */
#include "naming/file_collision_ledger.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zx4 {
namespace {

TEST(FileCollisionReport, ExplainsTheLatestSubstitution) {
  FileCollisionLedger ledger;
  EXPECT_EQ(ledger.currentReport(), FileCollisionReport{});
  EXPECT_EQ(ledger.currentReport().described(), "no recording file had to be renamed");

  ledger.record({4, "Aud-01.wav", "Aud-01_1.wav"});
  EXPECT_EQ(ledger.currentReport().described(),
            "track 4 wrote Aud-01_1.wav instead of Aud-01.wav \u2014 that name was already "
            "taken. No audio was lost, but the file name no longer says which track it is");

  // With more than one collision the sentence changes form: it gives the total, here 3, and
  // details only the last, track 6.
  ledger.record({5, "a.wav", "a_1.wav"});
  ledger.record({6, "b.wav", "b_1.wav"});
  const auto report = ledger.currentReport();
  EXPECT_EQ(report.total, 3);
  EXPECT_EQ(report.latest, (FileCollisionReport::Collision{6, "b.wav", "b_1.wav"}));
  EXPECT_EQ(report.described(),
            "3 recording files were renamed because their name was already taken. No audio was "
            "lost, but those names no longer say which track they belong to \u2014 last: track 6 "
            "wrote b_1.wav instead of b.wav");
}

TEST(FileCollisionLedger, CountsEveryCollisionFromManyThreads) {
  FileCollisionLedger ledger;
  std::atomic<long long> observed{0};
  std::atomic<long long> highestSeen{0};
  ledger.setObserver([&](const FileCollisionReport& report) {
    // Reading the ledger here would deadlock if the lock were still held.
    const auto current = ledger.currentReport();
    // Another thread may record between this report and the reading, so the current total can be
    // ahead of it but never behind.
    EXPECT_GE(current.total, report.total);
    EXPECT_TRUE(ledger.hasObserver());
    observed.fetch_add(1);
    long long seen = highestSeen.load();
    // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends once
    // a total at least as high is stored.
    while (report.total > seen && !highestSeen.compare_exchange_weak(seen, report.total)) {
    }
  });

  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&ledger, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ledger.record({static_cast<std::uint16_t>(t + 1), "r.wav", "w.wav"});
      }
    });
  }
  // The totals below are final only after the joins: 8 threads times 500 records make 4000.
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(ledger.currentReport().total, kThreads * kPerThread);
  EXPECT_EQ(observed.load(), kThreads * kPerThread);
  // Some report must have carried the final total, though reports may reach the observer out of
  // order.
  EXPECT_EQ(highestSeen.load(), kThreads * kPerThread);
}

TEST(FileCollisionLedger, CountsWithoutAnObserver) {
  FileCollisionLedger ledger;
  EXPECT_FALSE(ledger.hasObserver());
  ledger.record({1, "a.wav", "a_1.wav"});
  EXPECT_EQ(ledger.currentReport().total, 1);
}

}  // namespace
}  // namespace zx4
