#include "naming/location_store.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <fstream>
#include <future>
#include <thread>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "naming/location_tree.hpp"
#include "naming_test_support.hpp"
#include "settings/held_file_io.hpp"
#include "support/failing_file_io.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4 {
namespace {

using testing::runOnStrand;

Location node(std::string name, std::optional<UUID> parent = std::nullopt,
              std::int64_t sortOrder = 0, std::string code = "") {
  return {UUID::random(), std::move(name), code.empty() ? "c" : std::move(code), parent, sortOrder};
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class LocationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime.startControlThread(); }

  std::filesystem::path stateFolder() const { return folder.path() / "state"; }
  std::filesystem::path file() const { return stateFolder() / "locations.json"; }

  void run(asio::awaitable<void> task) { runOnStrand(runtime, std::move(task)); }

  struct Refused {
    LocationStoreErrorCase kind = LocationStoreErrorCase::ioError;
    std::string message;
  };

  Refused failure(asio::awaitable<void> task) {
    Refused refused;
    const auto outcome =
        testing::refusal<LocationStoreError>(runtime, std::move(task), [&](const auto& error) {
          refused = {error.kind(), error.what()};
        });
    EXPECT_EQ(outcome, "");
    return refused;
  }

  // Reads the store on its strand.
  template <typename Read>
  auto onStrand(Read read) {
    return runOnStrand(runtime, [&]() -> asio::awaitable<decltype(read())> { co_return read(); }());
  }

  std::vector<std::string> names() {
    return onStrand([&] {
      std::vector<std::string> result;
      for (const auto& location : store.all()) result.push_back(location.name);
      return result;
    });
  }

  // A regular file where the state folder was: no save can get through,
  // whoever runs the test.
  void breakSaves() {
    std::filesystem::rename(stateFolder(), folder.path() / "moved");
    writeText(stateFolder(), "not a folder");
  }

  Runtime runtime;
  test::TemporaryFolder folder;
  LocationStore store{runtime.blocking(), file()};
};

TEST_F(LocationStoreTest, FirstStartWritesTheDefaults) {
  EXPECT_EQ(store.storagePath(), file());
  run(store.load());
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(onStrand([&] { return store.convention(); }), LocationConvention::defaultConvention());
  const auto saved = parseLocationsFile(readText(file()));
  EXPECT_EQ(saved.version, 1);
  EXPECT_EQ(saved.convention.pattern(), "{location}-{sublocation}");
  EXPECT_TRUE(saved.locations.empty());
}

TEST_F(LocationStoreTest, RoundTripsTheRegistryAndTheConvention) {
  run(store.load());
  const auto studio = node("Studio", std::nullopt, 2, "S");
  const auto booth = node("Booth", studio.id, 1, "B");
  const auto hall = node("Hall", std::nullopt, 1, "H");
  run(store.add(studio));
  run(store.add(booth));
  run(store.add(hall));
  run(store.setConvention(LocationConvention("{room}.{site}")));

  LocationStore again(runtime.blocking(), file());
  run(again.load());
  const auto stored = parseLocationsFile(readText(file())).locations;
  EXPECT_EQ(stored, (std::vector<Location>{studio, booth, hall}));
  EXPECT_EQ(onStrand([&] { return again.all(); }), (std::vector<Location>{booth, hall, studio}));
  EXPECT_EQ(onStrand([&] { return again.tree(); }),
            (std::vector<LocationTree>{{hall, {}}, {studio, {{booth, {}}}}}));
  EXPECT_EQ(onStrand([&] { return again.topLevel(); }), (std::vector<Location>{hall, studio}));
  EXPECT_EQ(onStrand([&] { return again.get(booth.id); }), booth);
  EXPECT_EQ(onStrand([&] { return again.convention().pattern(); }), "{sublocation}.{location}");
}

TEST_F(LocationStoreTest, RefusesDuplicateSiblingNamesWithTheirPath) {
  run(store.load());
  const auto studio = node("Studio");
  run(store.add(studio));
  run(store.add(node("Booth", studio.id)));
  run(store.add(node("Caf\u00e9")));

  struct Case {
    Location location;
    std::string message;
  };
  const auto missing = UUID::random();
  const std::vector<Case> refused{
      {node("Studio"), "Location path already exists: Studio"},
      {node("Booth", studio.id), "Location path already exists: Studio/Booth"},
      {node("Cafe\u0301"), "Location path already exists: Cafe\u0301"},
      {node("Booth", missing), "Parent location not found: " + missing.text()},
  };
  for (const auto& [location, message] : refused) {
    EXPECT_EQ(failure(store.add(location)).message, message);
  }
  run(store.add(node("Booth")));              // another parent
  run(store.add(node("studio")));             // letter case differs
  run(store.add(node("Studio", studio.id)));  // under Studio, not beside it
  EXPECT_EQ(names().size(), 6u);
}

TEST_F(LocationStoreTest, UpdatesInPlaceAndChecksNamesOnlyWhenTheyMove) {
  // Two top-level nodes named alike can only come from a hand-edited file.
  const auto first = node("Studio");
  const auto second = node("Studio");
  const auto hall = node("Hall");
  LocationsFile handEdited;
  handEdited.locations = {first, second, hall};
  writeText(file(), encodeLocationsFile(handEdited));
  run(store.load());

  auto recoded = second;
  recoded.code = "S2";
  recoded.sortOrder = -1;
  run(store.update(recoded));
  EXPECT_EQ(parseLocationsFile(readText(file())).locations,
            (std::vector<Location>{first, recoded, hall}));

  auto renamed = hall;
  renamed.name = "Studio";
  EXPECT_EQ(failure(store.update(renamed)).message,
            std::string("Location path already exists: Studio"));
  const auto unknown = node("Nowhere");
  EXPECT_EQ(failure(store.update(unknown)).message, "Location not found: " + unknown.id.text());
  EXPECT_EQ(failure(store.remove(unknown.id, true)).message,
            "Location not found: " + unknown.id.text());
}

TEST_F(LocationStoreTest, RefusesAParentThatWouldCloseALoop) {
  run(store.load());
  const auto studio = node("Studio");
  const auto booth = node("Booth", studio.id);
  const auto corner = node("Corner", booth.id);
  for (const auto& location : {studio, booth, corner}) run(store.add(location));

  for (const auto& parent : {studio.id, corner.id}) {
    auto looped = studio;
    looped.parentId = parent;
    const auto error = failure(store.update(looped));
    EXPECT_EQ(error.kind, LocationStoreErrorCase::cyclicParent);
  }
  auto moved = corner;
  moved.parentId = studio.id;
  run(store.update(moved));
  EXPECT_EQ(onStrand([&] { return namePath(store.all(), corner.id); }), "Studio/Corner");
}

TEST_F(LocationStoreTest, DeletesInCascadeChildrenFirst) {
  test::configureTestLogging(LogLevel::debug, std::nullopt);
  run(store.load());
  const auto studio = node("Studio");
  const auto booth = node("Booth", studio.id);
  const auto control = node("Control", studio.id);
  const auto corner = node("Corner", booth.id);
  const auto hall = node("Hall");
  for (const auto& location : {studio, booth, control, corner, hall}) run(store.add(location));

  EXPECT_EQ(failure(store.remove(studio.id, false)).message,
            "Cannot delete location with children: " + studio.id.text());
  EXPECT_EQ(names().size(), 5u);

  const auto before = test::logRing().lastId();
  run(store.remove(studio.id, true));
  EXPECT_EQ(names(), (std::vector<std::string>{"Hall"}));
  EXPECT_EQ(parseLocationsFile(readText(file())).locations, (std::vector<Location>{hall}));

  std::vector<std::string> deleted;
  for (const auto& entry : test::logRing().getLogsSince(before, 100)) {
    if (entry.message.starts_with("Deleted location: "))
      deleted.push_back(entry.message.substr(18));
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{corner.id.text(), booth.id.text(), control.id.text(),
                                               studio.id.text()}));
}

TEST_F(LocationStoreTest, LeavesMemoryUnchangedWhenASaveFails) {
  run(store.load());
  const auto studio = node("Studio");
  const auto booth = node("Booth", studio.id);
  run(store.add(studio));
  run(store.add(booth));
  breakSaves();

  auto renamed = studio;
  renamed.name = "Renamed";
  std::vector<asio::awaitable<void>> changes;
  changes.push_back(store.add(node("Hall")));
  changes.push_back(store.update(renamed));
  changes.push_back(store.remove(booth.id, false));
  changes.push_back(store.remove(studio.id, true));
  changes.push_back(store.setConvention(LocationConvention("{location}")));
  for (auto& change : changes) {
    const auto error = failure(std::move(change));
    EXPECT_EQ(error.kind, LocationStoreErrorCase::ioError);
    EXPECT_TRUE(error.message.starts_with("IO error: Failed to save locations: ")) << error.message;
  }
  EXPECT_EQ(onStrand([&] { return store.all(); }), (std::vector<Location>{studio, booth}));
  EXPECT_EQ(onStrand([&] { return store.convention(); }), LocationConvention::defaultConvention());
}

TEST_F(LocationStoreTest, ACascadeIsOneSaveKeptWholeOrNotAtAll) {
  // Counts the writes that succeed; once `failFrom` have, the others fail.
  class CountingFileIO final : public StoreFileIO {
   public:
    int writes = 0;
    int failFrom = -1;
    bool exists(const std::filesystem::path& path) override { return real->exists(path); }
    void createDirectories(const std::filesystem::path& folder) override { real->createDirectories(folder); }
    std::string readFile(const std::filesystem::path& path) override { return real->readFile(path); }
    void replaceFile(const std::filesystem::path& path, std::string_view bytes) override {
      if (failFrom >= 0 && writes >= failFrom) throw std::runtime_error("disk full");
      ++writes;
      real->replaceFile(path, bytes);
    }
    void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
      real->moveWithoutReplacing(from, to);
    }
    std::vector<std::string> regularFileNames(const std::filesystem::path& folder) override {
      return real->regularFileNames(folder);
    }
    void removeFile(const std::filesystem::path& path) override { real->removeFile(path); }
    std::shared_ptr<StoreFileIO> real = systemStoreFileIO();
  };
  auto io = std::make_shared<CountingFileIO>();
  LocationStore counted(runtime.blocking(), file(), io);
  run(counted.load());
  const auto studio = node("Studio");
  const auto booth = node("Booth", studio.id);
  const auto corner = node("Corner", booth.id);
  for (const auto& location : {studio, booth, corner}) run(counted.add(location));

  // The whole cascade is one write: a second one would fail.
  io->failFrom = io->writes + 1;
  const int before = io->writes;
  run(counted.remove(studio.id, true));
  EXPECT_EQ(io->writes, before + 1);
  EXPECT_TRUE(onStrand([&] { return counted.all(); }).empty());
  EXPECT_TRUE(parseLocationsFile(readText(file())).locations.empty());

  // When that write fails, every node stays, in memory and in the file.
  io->failFrom = -1;
  for (const auto& location : {studio, booth, corner}) run(counted.add(location));
  io->failFrom = io->writes;
  EXPECT_EQ(failure(counted.remove(studio.id, true)).kind, LocationStoreErrorCase::ioError);
  EXPECT_EQ(onStrand([&] { return counted.all().size(); }), 3u);
  EXPECT_EQ(parseLocationsFile(readText(file())).locations.size(), 3u);
}

TEST(LocationStoreErrorTest, EachRefusalStatesItsStatus) {
  const auto id = UUID::random();
  const std::vector<std::pair<LocationStoreError, int>> cases{
      {LocationStoreError::duplicatePath("Studio/Booth"), 409},
      {LocationStoreError::notFound(id), 404},
      {LocationStoreError::invalidParent(id), 400},
      {LocationStoreError::cannotDeleteWithChildren(id), 409},
      {LocationStoreError::ioError("Failed to save locations: disk full"), 500},
      {LocationStoreError::cyclicParent(id, id), 400},
  };
  for (const auto& [error, status] : cases) EXPECT_EQ(error.httpStatus().code, status) << error.what();
}

TEST_F(LocationStoreTest, MovesAnUndecodableFileAsideAndKeepsTheRegistry) {
  run(store.load());
  const auto studio = node("Studio");
  run(store.add(studio));
  writeText(file(), "{ not json");

  const auto error = failure(store.reload());
  EXPECT_TRUE(error.message.starts_with("IO error: Failed to load locations: "));
  EXPECT_EQ(onStrand([&] { return store.all(); }), (std::vector<Location>{studio}));
  EXPECT_FALSE(std::filesystem::exists(file()));
  std::vector<std::filesystem::path> asides;
  for (const auto& entry : std::filesystem::directory_iterator(stateFolder())) {
    if (entry.path().filename().string().starts_with("locations.json.corrupt-")) {
      asides.push_back(entry.path());
    }
  }
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_EQ(asides[0].filename().string().size(),
            std::string("locations.json.corrupt-").size() + 16);

  run(store.add(node("Hall")));
  EXPECT_EQ(readText(asides[0]), "{ not json");
  EXPECT_EQ(parseLocationsFile(readText(file())).locations.size(), 2u);
}

TEST_F(LocationStoreTest, RefusesToSaveOverAFileItCouldNotMoveAside) {
  auto io = std::make_shared<test::FailingFileIO>();
  LocationStore guarded(runtime.blocking(), file(), io);
  writeText(file(), "{ not json");
  io->failMove = true;

  EXPECT_TRUE(failure(guarded.load()).message.starts_with("IO error: Failed to load locations: "));
  const auto refused = failure(guarded.add(node("Hall")));
  EXPECT_TRUE(refused.message.starts_with("IO error: Failed to save locations: ")) << refused.message;
  EXPECT_EQ(readText(file()), "{ not json");
  EXPECT_TRUE(onStrand([&] { return guarded.all(); }).empty());

  // Once the file could be moved aside, saving goes on from the defaults.
  io->failMove = false;
  EXPECT_EQ(failure(guarded.load()).kind, LocationStoreErrorCase::ioError);
  run(guarded.add(node("Hall")));
  EXPECT_EQ(parseLocationsFile(readText(file())).locations.size(), 1u);
}

TEST_F(LocationStoreTest, FailsToLoadWhereNoFolderCanBeMade) {
  writeText(folder.path() / "blocker", "a file, not a folder");
  LocationStore blocked(runtime.blocking(), folder.path() / "blocker" / "locations.json");
  const auto error = failure(blocked.load());
  EXPECT_TRUE(error.message.starts_with("IO error: Failed to load locations: "));
}

TEST_F(LocationStoreTest, TakesConcurrentChangesOneAtATime) {
  run(store.load());
  constexpr int kChanges = 20;
  std::vector<std::future<void>> pending;
  for (int i = 0; i < kChanges; ++i) {
    pending.push_back(asio::co_spawn(runtime.control(), store.add(node("N" + std::to_string(i))),
                                     asio::use_future));
  }
  for (auto& change : pending) change.get();
  EXPECT_EQ(names().size(), static_cast<std::size_t>(kChanges));
  EXPECT_EQ(parseLocationsFile(readText(file())).locations.size(),
            static_cast<std::size_t>(kChanges));
}

// Every file operation runs off the strand; a change asked during another's
// save waits for it, and the file ends with the later one.
TEST_F(LocationStoreTest, ChangesRunOffTheStrandAndReachTheDiskInTheOrderAsked) {
  const auto io = std::make_shared<test::HeldFileIO>();
  LocationStore held{runtime.blocking(), file(), io};
  const auto strand = onStrand([] { return std::this_thread::get_id(); });
  run(held.load());
  const auto first = node("First");
  run(held.add(first));
  io->hold();
  const int door = io->arrived();
  auto renamed = first;
  renamed.name = "Renamed";
  auto rename = asio::co_spawn(runtime.control(), held.update(renamed), asio::use_future);
  ASSERT_TRUE(io->awaitArrivals(door + 1));
  auto second = asio::co_spawn(runtime.control(), held.add(node("Second")), asio::use_future);
  auto strandFree = asio::post(runtime.control(), asio::use_future);
  EXPECT_EQ(strandFree.wait_for(test::kHeldPatience), std::future_status::ready) << "the strand waited for the disk";
  EXPECT_EQ(io->arrived(), door + 1) << "the second save reached the disk during the first";
  io->open();
  rename.get();
  second.get();
  run(held.load());

  const auto written = io->written();
  ASSERT_EQ(written.size(), static_cast<std::size_t>(door + 2));
  EXPECT_EQ(written[door].find("Second"), std::string::npos) << written[door];
  EXPECT_NE(written[door + 1].find("Second"), std::string::npos) << written[door + 1];
  EXPECT_EQ(readText(file()), written.back());
  EXPECT_EQ(io->operationsOn(strand), std::vector<std::string>{});
}

TEST_F(LocationStoreTest, HandEditedLoopsStayDeletable) {
  auto self = node("Self");
  self.parentId = self.id;
  auto c = node("C");
  auto d = node("D", c.id);
  c.parentId = d.id;
  LocationsFile handEdited;
  handEdited.locations = {self, c, d};
  writeText(file(), encodeLocationsFile(handEdited));
  run(store.load());

  EXPECT_TRUE(onStrand([&] { return store.tree(); }).empty());
  run(store.remove(c.id, true));
  EXPECT_EQ(names(), (std::vector<std::string>{"Self"}));
  run(store.remove(self.id, false));
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace zx4
