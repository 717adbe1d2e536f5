/*
 * Exercises JSONStore against real files in a temporary home, using a small Sample type with its
 * own decode and encode functions. The central rule is that stored text nobody could decode is
 * never lost: a failed load moves the file aside, and if that is impossible, saves are refused
 * until a load succeeds. Other cases cover missing folders, oversized files, unencodable values
 * and failed renames. Failures that cannot be staged on disk are injected through a FailingFileIO
 * passed to the store.
 */
#include "settings/json_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "settings/json_read.hpp"
#include "settings/store_test_support.hpp"
#include "support/fail_each_step.hpp"
#include "support/failing_file_io.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using test::corruptCopies;
using test::readText;
using test::runSync;
using test::writeText;

struct Sample {
  std::int64_t version = 1;
  std::string name = "default";
  double level = 0.0;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Each of the three keys is required and type-checked, so a missing or mistyped one throws. Keys
// not named here are passed over, which is why they vanish at the next save.
Sample decodeSample(const nlohmann::json& document) {
  const auto& object = JSONRead::object(document, "sample");
  return {JSONRead::requiredInteger<std::int64_t>(object, "version"), JSONRead::requiredString(object, "name"),
          JSONRead::number(JSONRead::required(object, "level"), "level")};
}

JSONNode encodeSample(const Sample& sample) {
  JSONNode object = JSONNode::object();
  object.set("version", sample.version).set("name", sample.name).set("level", sample.level);
  return object;
}

class JSONStoreTest : public ::testing::Test {
 protected:
  // Each call builds a new store on the same path, with no memory of earlier loads. Tests that
  // depend on remembered state, such as refused writes, must keep one store and reuse it.
  JSONStore<Sample> store(std::shared_ptr<StoreFileIO> io = systemStoreFileIO()) {
    return JSONStore<Sample>(test::storePool(), file, Sample{}, decodeSample, encodeSample, std::move(io));
  }

  // Must stay declared before file, whose initializer calls it; members are initialized in
  // declaration order.
  test::TemporaryHome home;
  std::filesystem::path file = home.stateFile("sample.json");
};

TEST_F(JSONStoreTest, TheDefaultPathLiesInTheStateDirectoryOfHome) {
  EXPECT_EQ(stateFilePath("views.json"), home.path() / ".zx4" / "views.json");
}

TEST_F(JSONStoreTest, FirstReadCreatesTheFolderReturnsTheDefaultAndCreatesNoFile) {
  EXPECT_EQ(runSync(store().load()), Sample{});
  EXPECT_TRUE(std::filesystem::is_directory(home.stateDirectory()));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(JSONStoreTest, SavesAreSortedPrettyAndByteIdentical) {
  auto sample = store();
  runSync(sample.save({1, "Main", 0.5}));
  const std::string first = readText(file);
  // encodeSample sets version first, yet level leads here because keys are sorted on output. A
  // stable order is what makes repeated saves identical byte for byte.
  EXPECT_EQ(first, "{\n  \"level\": 0.5,\n  \"name\": \"Main\",\n  \"version\": 1\n}\n");
  runSync(sample.save({1, "Main", 0.5}));
  EXPECT_EQ(readText(file), first);
  EXPECT_EQ(runSync(sample.load()), (Sample{1, "Main", 0.5}));
}

TEST_F(JSONStoreTest, ExtraKeysAreIgnoredAndDroppedAtTheNextSave) {
  // The integer 2 is accepted for level and becomes 2.0, since the field is read as a number and
  // not specifically as a fraction.
  writeText(file, R"({"version": 1, "name": "x", "level": 2, "extra": [1, 2]})");
  auto sample = store();
  const Sample loaded = runSync(sample.load());
  EXPECT_EQ(loaded, (Sample{1, "x", 2.0}));
  runSync(sample.save(loaded));
  EXPECT_EQ(readText(file).find("extra"), std::string::npos);
}

TEST_F(JSONStoreTest, AnUndecodableFileIsMovedAsideBeforeAnythingCanWriteItsName) {
  // These fail at different stages: no text at all, invalid syntax, a string field holding a
  // number, and valid JSON whose top level is not an object.
  const std::string broken[] = {"", "{not json", R"({"version": 1, "name": 3, "level": 0})", "[]"};
  for (const auto& text : broken) {
    // Clears the copy left by the previous round as well, otherwise the count of exactly one below
    // would fail from the second round on.
    std::filesystem::remove_all(home.stateDirectory());
    writeText(file, text);
    test::LogCapture log;
    auto sample = store();
    EXPECT_THROW(runSync(sample.load()), JSONDecodeError) << text;
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto copies = corruptCopies(file);
    ASSERT_EQ(copies.size(), 1u) << text;
    EXPECT_EQ(readText(copies[0]), text);
    EXPECT_EQ(log.find("warning", "Undecodable settings file moved aside").size(), 1u);
    runSync(sample.save({1, "fresh", 0.0}));  // the name is free again; the copy stays
    EXPECT_EQ(readText(copies[0]), text);
  }
}

// Sparse files: the size is there without the disk space or the time.
TEST_F(JSONStoreTest, AFileTooLargeForSettingsIsMovedAsideWithoutBeingRead) {
  std::filesystem::create_directories(home.stateDirectory());
  const auto atLimit = home.stateFile("at-limit.json");
  writeText(atLimit, "");
  // Growing the file to exactly the limit must still be readable, so the limit is inclusive; one
  // byte more is refused further down.
  std::filesystem::resize_file(atLimit, kMaxStoreFileBytes);
  EXPECT_EQ(systemStoreFileIO()->readFile(atLimit).size(), kMaxStoreFileBytes);

  writeText(file, R"({"version": 1, "name": "huge", "level": 0})");
  // The text starts as a valid sample but is then stretched past the limit, and it is the size
  // alone that makes readFile throw StoreFileTooLarge.
  std::filesystem::resize_file(file, kMaxStoreFileBytes + 1);
  EXPECT_THROW(systemStoreFileIO()->readFile(file), StoreFileTooLarge);

  test::LogCapture log;
  auto sample = store();
  // Through the store the size refusal has to be catchable as a JSONDecodeError, so callers handle
  // it like any other undecodable file.
  EXPECT_THROW(runSync(sample.load()), JSONDecodeError);
  const auto copies = corruptCopies(file);
  ASSERT_EQ(copies.size(), 1u);
  // The whole oversized file is kept in the copy, not a truncated part of it.
  EXPECT_EQ(std::filesystem::file_size(copies[0]), kMaxStoreFileBytes + 1);
  const auto moved = log.find("warning", "Undecodable settings file moved aside");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NE(test::metadataValue(moved[0], "error").value_or("").find("more than the 16 MiB"), std::string::npos);
  // With the original name vacated, the same store sees no file and returns the default.
  EXPECT_EQ(runSync(sample.load()), Sample{});
  runSync(sample.save({1, "fresh", 0.0}));
  EXPECT_EQ(runSync(sample.load()).name, "fresh");
}

// The two loads run back to back, so a copy name that relied on the time in seconds alone could
// collide and overwrite the first copy.
TEST_F(JSONStoreTest, TwoCorruptionsInTheSameSecondKeepBothCopies) {
  auto sample = store();
  writeText(file, "first");
  EXPECT_THROW(runSync(sample.load()), JSONDecodeError);
  writeText(file, "second");
  EXPECT_THROW(runSync(sample.load()), JSONDecodeError);
  const auto copies = corruptCopies(file);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(readText(copies[0]), readText(copies[1]));
}

TEST_F(JSONStoreTest, WhenTheMoveFailsWritesAreRefusedUntilAReadSucceeds) {
  auto io = std::make_shared<test::FailingFileIO>();
  io->failMove = true;
  auto sample = store(io);
  writeText(file, "{broken");
  EXPECT_THROW(runSync(sample.load()), JSONDecodeError);
  // The broken text is still in place because the move failed; a save now would destroy it, so the
  // store must throw instead.
  EXPECT_THROW(runSync(sample.save(Sample{})), std::runtime_error);
  EXPECT_EQ(readText(file), "{broken");

  // Stands in for someone repairing the file by hand, bypassing the store. The successful load
  // that follows is what lifts the refusal, even though moves would still fail.
  writeText(file, R"({"version": 1, "name": "fixed", "level": 1})");
  EXPECT_EQ(runSync(sample.load()).name, "fixed");
  EXPECT_NO_THROW(runSync(sample.save(Sample{})));
}

// A folder at the path is a read failure, not undecodable content, so there is nothing to move
// aside and the folder must stay where it is.
TEST_F(JSONStoreTest, AFolderWhereTheFileShouldBeFailsTheReadAndIsNotMoved) {
  std::filesystem::create_directories(file);
  auto sample = store();
  EXPECT_ANY_THROW(runSync(sample.load()));
  EXPECT_TRUE(std::filesystem::is_directory(file));
  EXPECT_TRUE(corruptCopies(file).empty());
  EXPECT_ANY_THROW(runSync(sample.save(Sample{})));
}

TEST_F(JSONStoreTest, ANonFiniteNumberFailsTheSaveAndKeepsThePreviousFile) {
  auto sample = store();
  runSync(sample.save({1, "kept", 1.0}));
  const std::string before = readText(file);
  // The NaN is rejected while producing text, which has to happen before the old file is replaced.
  EXPECT_THROW(runSync(sample.save({1, "kept", std::nan("")})), JSONEncodeError);
  EXPECT_EQ(readText(file), before);
}

TEST_F(JSONStoreTest, ASaveRecreatesAFolderDeletedSinceTheLastRead) {
  auto sample = store();
  runSync(sample.load());
  // The folder existed at the load, so the store may not rely on having created it once; each save
  // has to be ready to create it again.
  std::filesystem::remove_all(home.stateDirectory());
  runSync(sample.save({2, "again", 0.0}));
  EXPECT_EQ(runSync(sample.load()), (Sample{2, "again", 0.0}));
}

TEST_F(JSONStoreTest, ASaveUnderAPathComponentThatIsAFileFails) {
  writeText(home.path() / "blocker", "a file, not a folder");
  JSONStore<Sample> blocked(test::storePool(), home.path() / "blocker" / "sample.json", Sample{}, decodeSample, encodeSample);
  EXPECT_EQ(runSync(blocked.load()), Sample{});  // nothing can exist below a file
  EXPECT_ANY_THROW(runSync(blocked.save(Sample{})));
}

TEST_F(JSONStoreTest, AFailedWriteLeavesNoTemporaryFileBehind) {
  auto sample = store();
  runSync(sample.save({1, "old", 0.0}));
  std::filesystem::remove(file);
  // The save can write its temporary file but cannot rename it into place, which is the path where
  // a leftover could remain.
  std::filesystem::create_directories(file / "occupied");  // rename over a non-empty folder fails
  EXPECT_ANY_THROW(runSync(sample.save({1, "new", 0.0})));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.stateDirectory())) ++entries;
  // The one entry is the folder now occupying the settings name; a forgotten temporary file would
  // make it two.
  EXPECT_EQ(entries, 1u);
}

// Each file operation of reading an undecodable file (a temporary file
// that a killed save left lies beside it) fails in turn: the load reports
// an error, the file's text survives at its place or in its moved-aside
// copy, and a save after the load never writes over a file nobody moved
// aside.
TEST_F(JSONStoreTest, ReadingAnUndecodableFileFailingAtAnyStepLosesNothing) {
  auto io = std::make_shared<test::FailingFileIO>();
  std::unique_ptr<JSONStore<Sample>> sample;
  const int steps = test::failEachStepUntilSuccess(
      io->steps,
      [&] {
        // Each round rebuilds the disk state and the store, because an earlier round may have
        // moved the file or left the store refusing writes.
        std::filesystem::remove_all(home.stateDirectory());
        writeText(file, "{broken");
        writeText(home.stateDirectory() / ".sample.json.tmp-0123456789ab", "half");
        sample = std::make_unique<JSONStore<Sample>>(test::storePool(), file, Sample{}, decodeSample, encodeSample, io);
      },
      [&] {
        // This throws in every round: either the injected failure surfaces or the broken text
        // does.
        EXPECT_ANY_THROW(runSync(sample->load()));
        // Stops the injection before the checks, so that a save refused below is refused by the
        // store and not by a planned failure.
        io->steps.disarm();
        // A missing file means the move went through, so its text must be in the single copy and
        // there is nothing left for a save to overwrite.
        if (!std::filesystem::exists(file)) {
          ASSERT_EQ(corruptCopies(file).size(), 1u);
          EXPECT_EQ(readText(corruptCopies(file)[0]), "{broken");
          return;
        }
        EXPECT_TRUE(corruptCopies(file).empty());
        EXPECT_EQ(readText(file), "{broken");
        EXPECT_ANY_THROW(runSync(sample->save(Sample{})));
        EXPECT_EQ(readText(file), "{broken");
      });
  // Guards against the injection silently covering less: if fewer than the five listed operations
  // were counted, the rounds above would prove little.
  EXPECT_GE(steps, 5) << "folder, listing, stale temporary, read, move aside";
}

}  // namespace
}  // namespace zx4
