// The location registry's file: a save that fails leaves memory as it was,
// a cascade is one save, an undecodable file is moved aside, a folder that
// cannot be made fails the load, and every file operation runs off the
// strand in the order asked.

#include "naming/location_store.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <fstream>
#include <future>
#include <thread>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "naming/location_tree.hpp"
#include "location_store_support.hpp"
#include "naming_test_support.hpp"
#include "settings/held_file_io.hpp"
#include "support/failing_file_io.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4 {
namespace {

TEST_F(LocationStoreTest, LeavesMemoryUnchangedWhenASaveFails) {
  run(store.load());
  const auto studio = node("Studio");
  const auto booth = node("Booth", studio.id);
  run(store.add(studio));
  run(store.add(booth));
  breakSaves();

  auto renamed = studio;
  renamed.name = "Renamed";
  // An asio awaitable does not start until it is awaited or spawned, so filling the vector changes
  // nothing; failure then runs the changes one after the other. On a working disk they would be
  // accepted (Booth has no children, Hall is a new name), so the ioError comes from the save and
  // not from a registry rule.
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
  // Studio and Booth have the same sort order, so they come back in the order they were added.
  EXPECT_EQ(onStrand([&] { return store.all(); }), (std::vector<Location>{studio, booth}));
  EXPECT_EQ(onStrand([&] { return store.convention(); }), LocationConvention::defaultConvention());
}

TEST_F(LocationStoreTest, ACascadeIsOneSaveKeptWholeOrNotAtAll) {
  // Counts the writes that succeed; once `failFrom` have, the others fail.
  class CountingFileIO final : public StoreFileIO {
   public:
    // The test reads and sets both ints between runs, when no save is under way. A negative
    // failFrom switches the limit off.
    int writes = 0;
    int failFrom = -1;
    bool exists(const std::filesystem::path& path) override { return real->exists(path); }
    void createDirectories(const std::filesystem::path& folder) override { real->createDirectories(folder); }
    std::string readFile(const std::filesystem::path& path) override { return real->readFile(path); }
    void replaceFile(const std::filesystem::path& path, std::string_view bytes) override {
      // The check comes before the count and the real write, so a refused write neither raises
      // writes nor touches the file.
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
  // With 4 writes done, failFrom is 5: the cascade's write passes, as 4 is below 5, and brings the
  // count to 5; another would meet 5 >= 5 and throw.
  const int before = io->writes;
  run(counted.remove(studio.id, true));
  EXPECT_EQ(io->writes, before + 1);
  EXPECT_TRUE(onStrand([&] { return counted.all(); }).empty());
  EXPECT_TRUE(parseLocationsFile(readText(file())).locations.empty());

  // When that write fails, every node stays, in memory and in the file.
  io->failFrom = -1;
  for (const auto& location : {studio, booth, corner}) run(counted.add(location));
  // Equal to the current count, the limit stops the very next write.
  io->failFrom = io->writes;
  EXPECT_EQ(failure(counted.remove(studio.id, true)).kind, LocationStoreErrorCase::ioError);
  EXPECT_EQ(onStrand([&] { return counted.all().size(); }), 3u);
  EXPECT_EQ(parseLocationsFile(readText(file())).locations.size(), 3u);
}

TEST_F(LocationStoreTest, MovesAnUndecodableFileAsideAndKeepsTheRegistry) {
  run(store.load());
  const auto studio = node("Studio");
  run(store.add(studio));
  // Spoils the file behind the store's back, while Studio is still held in memory.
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
  // The suffix after the fixed prefix is checked by its length of 16 characters, not by its
  // content.
  EXPECT_EQ(asides[0].filename().string().size(),
            std::string("locations.json.corrupt-").size() + 16);

  // The next save writes memory, where Studio survived the failed reload, so the new file holds
  // Studio and Hall: 2 locations. The file set aside keeps its bytes.
  run(store.add(node("Hall")));
  EXPECT_EQ(readText(asides[0]), "{ not json");
  EXPECT_EQ(parseLocationsFile(readText(file())).locations.size(), 2u);
}

TEST_F(LocationStoreTest, RefusesToSaveOverAFileItCouldNotMoveAside) {
  auto io = std::make_shared<test::FailingFileIO>();
  LocationStore guarded(runtime.blocking(), file(), io);
  writeText(file(), "{ not json");
  // With the move failing, the undecodable text stays at the store's path, and a save would
  // replace it. The add is therefore refused, and memory stays empty too.
  io->failMove = true;

  EXPECT_TRUE(failure(guarded.load()).message.starts_with("IO error: Failed to load locations: "));
  const auto refused = failure(guarded.add(node("Hall")));
  EXPECT_TRUE(refused.message.starts_with("IO error: Failed to save locations: ")) << refused.message;
  EXPECT_EQ(readText(file()), "{ not json");
  EXPECT_TRUE(onStrand([&] { return guarded.all(); }).empty());

  // Once the file could be moved aside, saving goes on from the defaults.
  io->failMove = false;
  // This load still reports an error, as the text is no more decodable than before, but it now
  // moves the file away, which is what lets the following add save.
  EXPECT_EQ(failure(guarded.load()).kind, LocationStoreErrorCase::ioError);
  run(guarded.add(node("Hall")));
  EXPECT_EQ(parseLocationsFile(readText(file())).locations.size(), 1u);
}

TEST_F(LocationStoreTest, FailsToLoadWhereNoFolderCanBeMade) {
  writeText(folder.path() / "blocker", "a file, not a folder");
  // The folder to be made is blocker, which exists as a regular file, so making it fails.
  LocationStore blocked(runtime.blocking(), folder.path() / "blocker" / "locations.json");
  const auto error = failure(blocked.load());
  EXPECT_TRUE(error.message.starts_with("IO error: Failed to load locations: "));
}

// Every file operation runs off the strand; a change asked during another's
// save waits for it, and the file ends with the later one.
TEST_F(LocationStoreTest, ChangesRunOffTheStrandAndReachTheDiskInTheOrderAsked) {
  const auto io = std::make_shared<test::HeldFileIO>();
  LocationStore held{runtime.blocking(), file(), io};
  // Kept so that operationsOn can later tell file work done on the strand's thread from work done
  // elsewhere.
  const auto strand = onStrand([] { return std::this_thread::get_id(); });
  run(held.load());
  const auto first = node("First");
  run(held.add(first));
  io->hold();
  // The count of arrivals so far is also the index of the first held write: with 2 saves behind
  // it, door is 2, the rename is written[2] and Second is written[3].
  const int door = io->arrived();
  auto renamed = first;
  renamed.name = "Renamed";
  auto rename = asio::co_spawn(runtime.control(), held.update(renamed), asio::use_future);
  // The rename must have reached the held disk before the second change is asked; otherwise the
  // order of the two would be open.
  ASSERT_TRUE(io->awaitArrivals(door + 1));
  auto second = asio::co_spawn(runtime.control(), held.add(node("Second")), asio::use_future);
  // An empty task asked after both changes: it becomes ready in time only if neither of them
  // blocks the strand while the disk is held.
  auto strandFree = asio::post(runtime.control(), asio::use_future);
  EXPECT_EQ(strandFree.wait_for(test::kHeldPatience), std::future_status::ready) << "the strand waited for the disk";
  EXPECT_EQ(io->arrived(), door + 1) << "the second save reached the disk during the first";
  // Must come before the gets, which would otherwise wait on saves that are still held.
  io->open();
  rename.get();
  second.get();
  run(held.load());

  const auto written = io->written();
  // Two writes since the hold, so the load just done added none. The size is asserted because the
  // indexes below depend on it.
  ASSERT_EQ(written.size(), static_cast<std::size_t>(door + 2));
  EXPECT_EQ(written[door].find("Second"), std::string::npos) << written[door];
  EXPECT_NE(written[door + 1].find("Second"), std::string::npos) << written[door + 1];
  EXPECT_EQ(readText(file()), written.back());
  EXPECT_EQ(io->operationsOn(strand), std::vector<std::string>{});
}

}  // namespace
}  // namespace zx4
