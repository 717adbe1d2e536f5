/*
 * Drives a view store over views.json in a temporary home and compares three things: what a change
 * returns, the list in memory and the text on disk. runSync finishes each coroutine before the
 * next line, so the steps of a test never overlap. A load that finds no file yields the four
 * shipped views, which several tests rely on by name or position; the others write the file first.
 */
#include "settings/track_view_store.hpp"

#include <gtest/gtest.h>

#include "settings/store_test_support.hpp"
#include "support/failing_file_io.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using test::readText;
using test::runSync;
using test::writeText;

std::vector<std::string> namesOf(const std::vector<TrackView>& views) {
  std::vector<std::string> names;
  for (const auto& view : views) names.push_back(view.name);
  return names;
}

class TrackViewStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.stateFile("views.json"); }
  // A store over a file holding no views.
  void startEmpty() {
    writeText(file(), R"({"version": 1, "views": []})");
    runSync(store.load());
  }

  // Declared ahead of the store, so the temporary HOME exists before the store is built and
  // outlives it.
  test::TemporaryHome home;
  std::shared_ptr<test::FailingFileIO> io = std::make_shared<test::FailingFileIO>();
  TrackViewStore store{test::storePool(), std::nullopt, io};
};

TEST_F(TrackViewStoreTest, AnExistingEmptyFileIsNotSeeded) {
  // Made before the load, so that the record of the load falls inside the capture.
  test::LogCapture log;
  startEmpty();
  EXPECT_TRUE(store.all().empty());
  EXPECT_EQ(log.find("info", "Loaded 0 views from ").size(), 1u);
}

TEST_F(TrackViewStoreTest, AnyVersionLoadsAndIsWrittenBackAsVersionOne) {
  writeText(file(), R"({"version": 7, "views": []})");
  runSync(store.load());
  runSync(store.add("New", {}));
  EXPECT_NE(readText(file()).find("\"version\": 1"), std::string::npos);
}

TEST_F(TrackViewStoreTest, NamesAreTrimmedAndUniqueIgnoringCase) {
  runSync(store.load());  // the shipped views
  // The shipped views hold orders 0 to 3, so this one gets 4. Its name and filter entries come
  // back trimmed.
  const auto added = runSync(store.add("  Scène  ", {{" L "}, {}, {}, " s "}));
  EXPECT_EQ(added.name, "Sc\xC3\xA8ne");
  EXPECT_EQ(added.filter, (TrackViewFilter{{"L"}, {}, {}, "s"}));
  EXPECT_EQ(added.sortOrder, 4);

  struct Case {
    std::string name;
    std::string sentence;
  };
  // Names are trimmed before they are compared and quoted, so the third sentence has no outer
  // spaces. The last name spells è as e plus a combining accent: it equals the view added above,
  // yet the sentence keeps the bytes as they were given.
  const Case refused[] = {{"   ", "View name cannot be empty"},
                          {"tout", "View name already exists: tout"},
                          {" ARM\xC3\x89" "ES ", "View name already exists: ARM\xC3\x89" "ES"},
                          {"sce\xCC\x80ne", "View name already exists: sce\xCC\x80ne"}};
  // Taken after the successful add, so equal text at the end shows that no refusal changed the
  // file.
  const std::string before = readText(file());
  for (const auto& c : refused) {
    try {
      runSync(store.add(c.name, {}));
      ADD_FAILURE() << c.name;
    } catch (const TrackViewStoreError& error) {
      EXPECT_EQ(error.what(), c.sentence);
    }
  }
  EXPECT_EQ(readText(file()), before);
}

TEST_F(TrackViewStoreTest, RenameLooksUpTheIdFirstAndMayChangeOnlyCapitals) {
  runSync(store.load());
  const UUID unknown = UUID::random();
  // The blank name would be refused as well, so getting notFound proves that the id is looked up
  // first.
  try {
    runSync(store.rename(unknown, " "));
    FAIL() << "the rename succeeded";
  } catch (const TrackViewStoreError& error) {
    EXPECT_EQ(error.kind(), TrackViewStoreErrorCase::notFound);
    EXPECT_EQ(error.what(), "View not found: " + unknown.text());
  }
  // A view does not clash with its own name, so a change of capitals passes, while "ori" is
  // refused because another shipped view has it.
  const auto armees = store.all()[2];
  const auto renamed = runSync(store.rename(armees.id, "ARM\xC3\x89" "ES"));
  EXPECT_EQ(renamed.name, "ARM\xC3\x89" "ES");
  EXPECT_EQ(renamed.sortOrder, armees.sortOrder);
  EXPECT_THROW(runSync(store.rename(armees.id, "ori")), TrackViewStoreError);
}

TEST_F(TrackViewStoreTest, SortOrdersGrowFromTheLargestAndAreNeverRenumbered) {
  startEmpty();
  EXPECT_EQ(runSync(store.add("A", {})).sortOrder, 0);
  const auto b = runSync(store.add("B", {}));
  const auto c = runSync(store.add("C", {}));
  // A, B and C hold 0, 1 and 2. With B gone the largest is still 2, so D gets 3, neither the free
  // 1 nor the count 2.
  runSync(store.remove(b.id));
  EXPECT_EQ(runSync(store.add("D", {})).sortOrder, 3);
  runSync(store.remove(c.id));
  EXPECT_EQ(store.all().back().sortOrder, 3);
  EXPECT_EQ(namesOf(store.all()), (std::vector<std::string>{"A", "D"}));
}

TEST_F(TrackViewStoreTest, ViewsSortByOrderThenByName) {
  // "B" and "b" share order 1, and the capital comes first. They also show that a load accepts
  // names add would refuse as duplicates. The last order is the largest 64-bit signed value, where
  // adding one would overflow.
  writeText(file(), R"({"views": [
    {"id": "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a01", "name": "b", "sortOrder": 1},
    {"id": "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a02", "name": "B", "sortOrder": 1},
    {"id": "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a03", "name": "z", "sortOrder": 0},
    {"id": "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a04", "name": "a", "sortOrder": 9223372036854775807}]})");
  runSync(store.load());
  EXPECT_EQ(namesOf(store.all()), (std::vector<std::string>{"z", "B", "b", "a"}));
  EXPECT_EQ(runSync(store.add("Last", {})).sortOrder, 9223372036854775807);  // reused, not wrapped
}

TEST_F(TrackViewStoreTest, ABrokenFileFailsTheLoadWithoutSeedingAndIsKeptAside) {
  writeText(file(), R"({"views": [{"name": "no id"}]})");
  try {
    runSync(store.load());
    FAIL() << "the load succeeded";
  } catch (const TrackViewStoreError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to load views: ")) << error.what();
  }
  EXPECT_TRUE(store.all().empty());
  // A failed load does not block later changes: the add succeeds, and afterwards the unreadable
  // text is found unchanged in exactly one copy.
  runSync(store.add("After", {}));
  ASSERT_EQ(test::corruptCopies(file()).size(), 1u);
  EXPECT_EQ(readText(test::corruptCopies(file())[0]), R"({"views": [{"name": "no id"}]})");
}

TEST_F(TrackViewStoreTest, AFailedSaveRaisesTheIoErrorAndPutsTheListBack) {
  runSync(store.load());
  const auto before = store.all();
  // Stays set to the end of the test, so each change below fails at its save.
  io->failReplace = true;
  // Each entry only builds the coroutine; it runs inside the try below, where its error is caught.
  for (auto operation : {std::function([&] { return store.add("New", {}); }),
                         std::function([&] { return store.rename(before[0].id, "Renamed"); })}) {
    try {
      runSync(operation());
      ADD_FAILURE() << "the change was saved";
    } catch (const TrackViewStoreError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to save views: ")) << error.what();
    }
    EXPECT_EQ(store.all(), before);
  }
  EXPECT_THROW(runSync(store.remove(before[0].id)), TrackViewStoreError);
  EXPECT_EQ(store.all(), before);
}

}  // namespace
}  // namespace zx4
