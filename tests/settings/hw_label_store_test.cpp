/*
 * Exercises the hardware label store against a real file in a temporary home, with a file layer
 * whose replacements can be made to fail. The store keeps separate input and output lists, and its
 * changes go to memory and disk together: after a refused or failed change, the tests expect both
 * lists and file to be as before. Rules are probed with tables of operations that must throw a
 * given sentence. Loading is tested apart from this, including a file that cannot be read as
 * labels and a first write that fails.
 */
#include "settings/hw_label_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "settings/store_test_support.hpp"
#include "support/failing_file_io.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using test::readText;
using test::runSync;
using test::writeText;

// Every label gets a random id, so two labels share one only where a test copies it. The optional
// fields at the end stay empty.
HWLabel labelOf(const std::string& name, HWType side, std::uint16_t index) {
  return {UUID::random(), name, side, index, 1, std::nullopt, std::nullopt, std::nullopt};
}

// Members are built in the order declared, so the home and the file layer exist before the store
// and outlive it.
class HWLabelStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.stateFile("hw-labels.json"); }

  // The first load finds no file and writes an empty one, so tests can read the file or add labels
  // straight away.
  void SetUp() override { runSync(store.load()); }

  test::TemporaryHome home;
  // Shared between test and store, so a test can switch failReplace on or off while the store is
  // in use.
  std::shared_ptr<test::FailingFileIO> io = std::make_shared<test::FailingFileIO>();
  HWLabelStore store{test::storePool(), std::nullopt, io};
};

// A name may occur once across both lists, an index once per side. Kick and Out 3 both sit at
// index 3 without a clash because one is an input and the other an output.
TEST_F(HWLabelStoreTest, NamesAreUniqueAcrossSidesAndIndicesWithinASide) {
  const auto kick = labelOf("Kick", HWType::input, 3);
  runSync(store.add(kick));
  runSync(store.add(labelOf("Out 3", HWType::output, 3)));  // another side may share the index
  const auto snare = labelOf("Snare", HWType::input, 4);
  runSync(store.add(snare));

  struct Case {
    const char* what;
    // Wrapped in a function so that the store is not called until the row's turn comes, inside the
    // try block.
    std::function<boost::asio::awaitable<void>()> operation;
    std::string sentence;
  };
  // A copy keeps the id, so the update addresses the stored Kick and the clash comes from the new
  // name alone. The moved Snare works the same way, going from index 4 to Kick's 3.
  auto renamedKick = kick;
  renamedKick.name = "Out 3";
  auto movedSnare = snare;
  movedSnare.hwIndex = 3;
  const auto stranger = labelOf("Nobody", HWType::input, 9);
  const Case cases[] = {
      {"output named like an input", [&] { return store.add(labelOf("Kick", HWType::output, 8)); },
       "HW label name already exists: Kick"},
      {"input index taken", [&] { return store.add(labelOf("Tom", HWType::input, 3)); },
       "HW input index 3 already has a label"},
      {"rename to an output's name", [&] { return store.update(renamedKick); }, "HW label name already exists: Out 3"},
      {"index of another input", [&] { return store.update(movedSnare); }, "HW input index 3 already has a label"},
      {"update of an unknown id", [&] { return store.update(stranger); },
       "HW label not found: " + stranger.id.text()},
      {"delete of an unknown id", [&] { return store.remove(stranger.id); },
       "HW label not found: " + stranger.id.text()},
  };
  // The reference for every row: a refused operation must not alter the file.
  const std::string before = readText(file());
  for (const auto& c : cases) {
    try {
      runSync(c.operation());
      // ADD_FAILURE records the miss and carries on, where FAIL would leave the test and skip the
      // other rows.
      ADD_FAILURE() << c.what;
    } catch (const HWLabelStoreError& error) {
      EXPECT_EQ(error.what(), c.sentence) << c.what;
    }
    EXPECT_EQ(readText(file()), before) << c.what;
  }
  // Snare is still an input here and moves from index 4 to 8. The only request for 8 was the
  // refused output Kick, so no label holds it and the update passes.
  auto snareOnOutputIndex = snare;
  snareOnOutputIndex.hwIndex = 8;
  EXPECT_NO_THROW(runSync(store.update(snareOnOutputIndex)));
}

// The order shown and the order stored are separate: reading the inputs sorts them by index, but
// the file must keep the order in which replaceAll received them. replaceAll also accepts two
// inputs with index 2, which add would refuse.
TEST_F(HWLabelStoreTest, ListsAreSortedByIndexWhileTheFileKeepsStoredOrder) {
  runSync(store.replaceAll({labelOf("Five", HWType::input, 5), labelOf("One", HWType::input, 1),
                            labelOf("Three", HWType::input, 3), labelOf("Two a", HWType::input, 2),
                            labelOf("Two b", HWType::input, 2)},
                           {}));
  std::vector<std::string> names;
  for (const auto& label : store.allInputs()) names.push_back(label.name);
  // Two a comes before Two b although both have index 2: equal indices keep their stored order.
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two a", "Two b", "Three", "Five"}));
  const std::string text = readText(file());
  // Five was given first, so it stands first in the file despite having the highest index.
  EXPECT_LT(text.find("Five"), text.find("One"));
  // Duplicates from a wholesale replacement do not stop an update that keeps name and index.
  auto twoB = store.allInputs()[2];
  // Position 2 of the sorted list is Two b. Only its colour changes, and Two a, which shares its
  // index, must not get in the way.
  twoB.color = "#123";
  EXPECT_NO_THROW(runSync(store.update(twoB)));
}

// Adding does not refuse a repeated id, so one id can sit in both lists. get and remove then take
// the input first: after one remove, the same id leads to the output.
TEST_F(HWLabelStoreTest, DuplicateIdsActOnTheFirstLabelInputsFirst) {
  auto input = labelOf("In", HWType::input, 0);
  auto output = labelOf("Out", HWType::output, 0);
  output.id = input.id;
  runSync(store.add(input));
  runSync(store.add(output));
  EXPECT_EQ(store.get(input.id)->name, "In");
  runSync(store.remove(input.id));
  EXPECT_EQ(store.get(input.id)->name, "Out");
}

// The file is replaced behind the store's back and picked up with reload. Its version 7 is
// accepted, and the next save, caused by the add, writes version 1.
TEST_F(HWLabelStoreTest, AFileWithAnyVersionLoadsAndIsWrittenBackAsVersionOne) {
  writeText(file(), R"({"version": 7, "inputs": [], "outputs": [
    {"id": "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a", "name": "Main L", "hwType": "output", "hwIndex": 0, "channelCount": 1}]})");
  runSync(store.reload());
  EXPECT_EQ(store.allOutputs().size(), 1u);
  runSync(store.add(labelOf("Main R", HWType::output, 1)));
  EXPECT_NE(readText(file()).find("\"version\": 1"), std::string::npos);
}

// A missing list is an error, not an empty list. The load throws, the store goes on with the
// labels it had, and the unreadable file is set aside with its bytes unchanged.
TEST_F(HWLabelStoreTest, AFileWithoutOutputsFailsToLoadAndIsKeptAside) {
  runSync(store.add(labelOf("Kept", HWType::input, 0)));
  const std::string broken = R"({"version": 1, "inputs": []})";
  writeText(file(), broken);
  try {
    runSync(store.reload());
    FAIL() << "the load succeeded";
  } catch (const HWLabelStoreError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to load HW labels: ")) << error.what();
  }
  EXPECT_EQ(store.allInputs().size(), 1u);  // the lists keep what they held
  ASSERT_EQ(test::corruptCopies(file()).size(), 1u);
  EXPECT_EQ(readText(test::corruptCopies(file())[0]), broken);
}

TEST_F(HWLabelStoreTest, AFailedSaveRaisesTheIoErrorAndPutsTheListsBack) {
  runSync(store.add(labelOf("Kick", HWType::input, 0)));
  const auto inputs = store.allInputs();
  // Switched on only after Kick is safely stored, so the failure hits the second add alone.
  io->failReplace = true;
  const auto added = labelOf("Snare", HWType::input, 1);
  try {
    runSync(store.add(added));
    FAIL() << "the add succeeded";
  } catch (const HWLabelStoreError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to save HW labels: write ")) << error.what();
  }
  // The new label must be gone from memory as well, or the store would show a label that is not on
  // disk.
  EXPECT_EQ(store.get(added.id), std::nullopt);
  EXPECT_EQ(store.allInputs(), inputs);
}

// A batch is checked whole against the store and against itself before
// anything is saved, and is saved once.
TEST_F(HWLabelStoreTest, ABatchGoesInWholeOrNotAtAll) {
  runSync(store.add(labelOf("Kick", HWType::input, 0)));
  const std::string before = readText(file());
  struct Case {
    const char* what;
    std::vector<HWLabel> batch;
    std::string sentence;
  };
  // In each batch the first label would be accepted on its own and the second causes the clash. A
  // store that added labels one at a time would leave Snare behind, which the size checks below
  // would reveal.
  const Case cases[] = {
      {"name taken in the store",
       {labelOf("Snare", HWType::input, 1), labelOf("Kick", HWType::output, 0)},
       "HW label name already exists: Kick"},
      {"index taken within the batch",
       {labelOf("Snare", HWType::input, 1), labelOf("Tom", HWType::input, 1)},
       "HW input index 1 already has a label"},
      {"name taken within the batch",
       {labelOf("Snare", HWType::input, 1), labelOf("Snare", HWType::output, 1)},
       "HW label name already exists: Snare"},
  };
  for (const auto& c : cases) {
    try {
      runSync(store.addAll(c.batch));
      ADD_FAILURE() << c.what << ": the batch went in";
    } catch (const HWLabelStoreError& error) {
      EXPECT_EQ(error.what(), c.sentence) << c.what;
    }
    EXPECT_EQ(store.allInputs().size(), 1u) << c.what;
    EXPECT_TRUE(store.allOutputs().empty()) << c.what;
    EXPECT_EQ(readText(file()), before) << c.what;
  }

  // This batch breaks no rule, so only the save can fail, and the lists must still go back to Kick
  // alone.
  io->failReplace = true;
  EXPECT_THROW(runSync(store.addAll({labelOf("Snare", HWType::input, 1)})), HWLabelStoreError);
  EXPECT_EQ(store.allInputs().size(), 1u);
  io->failReplace = false;
  // Snare is accepted now, which also shows that the failed attempt left neither its name nor its
  // index taken.
  runSync(store.addAll({labelOf("Snare", HWType::input, 1), labelOf("Main", HWType::output, 1)}));
  EXPECT_EQ(store.allInputs().size(), 2u);
  EXPECT_EQ(store.allOutputs().size(), 1u);
}

// Ties each error to an HTTP status: a clash with an existing label is 409, an unknown id 404 and
// a failed read or write 500.
TEST(HWLabelStoreErrors, StateTheStatusTheirRequestsAnswer) {
  const std::pair<HWLabelStoreError, int> cases[] = {
      {HWLabelStoreError::duplicateName("Kick"), 409},
      {HWLabelStoreError::duplicateHWIndex(HWType::output, 3), 409},
      {HWLabelStoreError::notFound(UUID::random()), 404},
      {HWLabelStoreError::ioError("Failed to save HW labels: disk full"), 500},
  };
  for (const auto& [error, status] : cases) EXPECT_EQ(error.httpStatus().code, status) << error.what();
}

// Stands outside the fixture, whose SetUp would already have done the first write. Here the file
// layer is set to fail before the first load.
TEST(HWLabelStoreFirstWrite, AFailingFirstWriteIsALoadFailure) {
  test::TemporaryHome home;
  auto io = std::make_shared<test::FailingFileIO>();
  io->failReplace = true;
  HWLabelStore store(test::storePool(), std::nullopt, io);
  try {
    runSync(store.load());
    FAIL() << "the load succeeded";
  } catch (const HWLabelStoreError& error) {
    // The failed save is wrapped in the load error, so the IO error prefix appears twice, with the
    // load sentence outside and the save sentence inside.
    EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to load HW labels: IO error: Failed to save HW labels: "))
        << error.what();
  }
}

}  // namespace
}  // namespace zx4
