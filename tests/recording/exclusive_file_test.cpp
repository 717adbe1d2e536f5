/*
 * Checks that creating a recording file does not take over an existing one: a taken name leads to
 * numbered names, then to random ones, and two threads asking at once get different files. An
 * error other than a taken name must end the search with a WriterError. The fixture gives each
 * test a folder of its own, so names left by one test cannot disturb another.
 */
#include "recording/exclusive_file.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <regex>
#include <set>
#include <thread>

#include "recording/writer_error.hpp"
#include "file_bytes.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// Returns the detail of the error that creation must fail with. An unexpected success is recorded
// without ending the test, and the caller then compares an empty text.
std::string failureText(const fs::path& requested, int ladder) {
  try {
    ExclusiveFile::create(requested, ladder);
  } catch (const WriterError& error) {
    EXPECT_EQ(error.kind(), WriterErrorCase::fileCreationFailed);
    return error.detail();
  }
  ADD_FAILURE() << "creation succeeded";
  return {};
}

class ExclusiveFileTest : public ::testing::Test {
 protected:
  // The single byte lets a test tell an untouched file from one that was truncated.
  void occupy(const std::string& name) { test::writeBytes(folder / name, {'x'}); }
  fs::path createdName(const std::string& requested, int ladder = 100) {
    return ExclusiveFile::create(folder / requested, ladder).path.filename();
  }

  test::TemporaryFolder folder;
};

TEST_F(ExclusiveFileTest, TheNameLadderSkipsEveryTakenName) {
  struct Row {
    std::vector<std::string> existing;
    std::string requested;
    std::string created;
  };
  // The rows share one folder, so each uses names of its own. The number goes before the last
  // extension only, and at the very end when there is none.
  const std::vector<Row> rows = {
      {{}, "Free.wav", "Free.wav"},
      {{"Take.wav"}, "Take.wav", "Take_01.wav"},
      {{"Busy.wav", "Busy_01.wav", "Busy_02.wav", "Busy_03.wav", "Busy_04.wav", "Busy_05.wav"},
       "Busy.wav", "Busy_06.wav"},
      {{"Bare"}, "Bare", "Bare_01"},
      {{"a.b.wav"}, "a.b.wav", "a.b_01.wav"},
  };
  for (const auto& row : rows) {
    for (const auto& name : row.existing) occupy(name);
    EXPECT_EQ(createdName(row.requested), row.created) << row.requested;
    for (const auto& name : row.existing) {
      EXPECT_EQ(test::readBytes(folder / name), std::vector<unsigned char>{'x'}) << "overwrote " << name;
    }
  }
}

TEST_F(ExclusiveFileTest, AFreeNameIsCreatedEmptyAndOpenForWriting) {
  auto opened = ExclusiveFile::create(folder / "deep" / "er" / "Take.wav", 100);
  EXPECT_EQ(opened.path, opened.requested);
  opened.handle.writeAll("abc", 3);
  // Read back while the handle is still open, so the bytes must have reached the file when
  // writeAll returns.
  EXPECT_EQ(test::readBytes(opened.path).size(), 3u);
}

TEST_F(ExclusiveFileTest, ALadderOfOneGoesStraightToRandomNamesAndADirectoryCountsAsTaken) {
  fs::create_directory(folder / "Take.wav");
  const std::string created = createdName("Take.wav", 1);
  EXPECT_TRUE(std::regex_match(created, std::regex("Take_[0-9a-f]{8}\\.wav"))) << created;
  EXPECT_EQ(ExclusiveFile::candidateCount(0), 9u);
  EXPECT_EQ(ExclusiveFile::candidateCount(100), 108u);
}

// A ladder of 3 covers the plain name, _01 and _02. Full_03.wav is free but lies beyond it, so a
// random name must follow.
TEST_F(ExclusiveFileTest, AnExhaustedLadderFallsBackToRandomNames) {
  occupy("Full.wav");
  occupy("Full_01.wav");
  occupy("Full_02.wav");
  const auto created = createdName("Full.wav", 3);
  EXPECT_TRUE(std::regex_match(created.string(), std::regex("Full_[0-9a-f]{8}\\.wav"))) << created;
}

TEST_F(ExclusiveFileTest, AFileInPlaceOfTheFolderFailsBeforeAnyAttempt) {
  occupy("plain");
  const std::string text = failureText(folder / "plain" / "sub" / "Take.wav", 100);
  EXPECT_EQ(text, "Cannot create the recording folder " + (folder / "plain" / "sub").string() + ": Not a directory");
}

// The name is 304 characters long, over the usual limit of 255. Another suffix could not cure
// that, so the error names the file first asked for.
TEST_F(ExclusiveFileTest, AnyOtherRefusalStopsAtTheFirstCandidate) {
  const std::string longName(300, 'n');
  const std::string text = failureText(folder / (longName + ".wav"), 100);
  EXPECT_EQ(text, "Cannot create the recording file " + (folder / (longName + ".wav")).string() + ": File name too long");
}

TEST_F(ExclusiveFileTest, TwoThreadsRacingForOneNameGetTwoFiles) {
  for (int round = 0; round < 50; ++round) {
    const auto requested = folder / ("Race" + std::to_string(round) + ".wav");
    std::barrier start(2);
    fs::path created[2];
    std::thread racers[2];
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop changes it while the thread runs.
      racers[i] = std::thread([&, i] {
        start.arrive_and_wait();
        created[i] = ExclusiveFile::create(requested, 100).path;
      });
    }
    for (auto& racer : racers) racer.join();
    EXPECT_NE(created[0], created[1]);
    // Either thread may win the plain name, so the names are compared as a set.
    const std::set<fs::path> names = {created[0].filename(), created[1].filename()};
    const std::set<fs::path> expected = {requested.filename(),
                                         "Race" + std::to_string(round) + "_01.wav"};
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
}  // namespace zx4
