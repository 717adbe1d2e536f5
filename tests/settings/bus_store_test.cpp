/*
 * Runs BusStore against a buses.json in a temporary home, covering migration, the monitor
 * guarantees, edits, reloads and failing saves. A typical test writes the file, loads a store,
 * drives its coroutines to their end with runSync, and then compares the list in memory with the
 * text on disk. Loading comes first, since a store holds nothing before it. Tests of failing saves
 * pass in a FailingFileIO and switch the failure on only after the starting state has been saved.
 */
#include "buses/bus_store.hpp"

#include "buses/bus_json.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "settings/store_test_support.hpp"
#include "support/failing_file_io.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using test::readText;
using test::runSync;
using test::writeText;

// The first two ids match the bus and source in oldBusFile. kOtherId belongs to no bus, source or
// consumer here, so it serves wherever a lookup must fail.
const UUID kBusId = *UUID::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const UUID kSourceId = *UUID::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const UUID kOtherId = *UUID::parse("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee");

// The version is pasted in as a bare JSON number, which lets a case pass "-2" as easily as "1".
// The text has no protected key, an unknown slot key and lowercase ids, all of which differ in the
// migrated file.
std::string oldBusFile(const std::string& version, int trackId) {
  return R"({"version": )" + version + R"(, "buses": [
    {"id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "name": "Monitor", "channelCount": 2,
     "sources": [{"id": "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "trackId": )" +
         std::to_string(trackId) + R"(, "gain": -6, "pan": -0.5,
                  "mute": false, "solo": true, "enabled": true, "position": "postFader"}],
     "masterGain": 0, "masterMute": false, "slot": 4,
     "consumers": [{"id": "cccccccc-cccc-4ccc-8ccc-cccccccccccc", "name": "Out", "type": "hwOut",
                    "enabled": true, "config": {"hwOut": {"_0": {"hwOutputLabelIds":
                    ["dddddddd-dddd-4ddd-8ddd-dddddddddddd"], "busChannel": 1}}}}]}]})";
}

// The exact bytes expected after a migration: sorted keys, two-space indents, uppercase ids,
// floats with a decimal point (-6 becomes -6.0) and a final newline. Compared with oldBusFile,
// protected is added and slot is gone.
std::string migratedBusFile(int trackId) {
  return "{\n"
         "  \"buses\": [\n"
         "    {\n"
         "      \"channelCount\": 2,\n"
         "      \"consumers\": [\n"
         "        {\n"
         "          \"config\": {\n"
         "            \"hwOut\": {\n"
         "              \"_0\": {\n"
         "                \"busChannel\": 1,\n"
         "                \"hwOutputLabelIds\": [\n"
         "                  \"DDDDDDDD-DDDD-4DDD-8DDD-DDDDDDDDDDDD\"\n"
         "                ]\n"
         "              }\n"
         "            }\n"
         "          },\n"
         "          \"enabled\": true,\n"
         "          \"id\": \"CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC\",\n"
         "          \"name\": \"Out\",\n"
         "          \"type\": \"hwOut\"\n"
         "        }\n"
         "      ],\n"
         "      \"id\": \"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA\",\n"
         "      \"masterGain\": 0.0,\n"
         "      \"masterMute\": false,\n"
         "      \"name\": \"Monitor\",\n"
         "      \"protected\": false,\n"
         "      \"sources\": [\n"
         "        {\n"
         "          \"enabled\": true,\n"
         "          \"gain\": -6.0,\n"
         "          \"id\": \"BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB\",\n"
         "          \"mute\": false,\n"
         "          \"pan\": -0.5,\n"
         "          \"position\": \"postFader\",\n"
         "          \"solo\": true,\n"
         "          \"trackId\": " +
         std::to_string(trackId) +
         "\n"
         "        }\n"
         "      ]\n"
         "    }\n"
         "  ],\n"
         "  \"version\": 3\n"
         "}\n";
}

// The random id makes two buses of the same name distinct, which the tests with duplicate names
// rely on.
Bus plainBus(const std::string& name, bool isProtected = false) {
  Bus bus;
  bus.id = UUID::random();
  bus.name = name;
  bus.isProtected = isProtected;
  return bus;
}

// Pairs each type with the config that belongs to it; any type other than hwOut gets the stream
// config.
Consumer consumerOf(ConsumerType type, bool enabled = true) {
  if (type == ConsumerType::hwOut) return {UUID::random(), "Out", type, enabled, HWOutConfig{}};
  return {UUID::random(), "Stream", type, enabled, WebSocketPcmConfig{"x"}};
}

class BusStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.stateFile("buses.json"); }

  // A store loaded from a file holding `buses` as they are.
  std::unique_ptr<BusStore> storeWith(const std::vector<Bus>& buses) {
    // Writing the file directly goes round the store's own name check, so a test can start with
    // duplicate names. Version 3 is current, so the load has nothing to migrate.
    writeText(file(), encodeBusesFile({3, buses}).pretty());
    auto store = std::make_unique<BusStore>(test::storePool());
    runSync(store->load());
    return store;
  }

  // GoogleTest builds a new fixture for each test, so no test sees a file left by another.
  test::TemporaryHome home;
};

TEST_F(BusStoreTest, OlderFilesMigrateToTheExactVersionThreeFile) {
  struct Case {
    const char* version;
    int storedTrackId;
    int migratedTrackId;
    bool trackIdsShift;
  };
  // Versions below 2 count tracks from zero and have each id raised by one: 0 becomes 1, and
  // versions 0 and -2 are treated alike, with 4 becoming 5 and 7 becoming 8. Version 2 already
  // counts from one, so its id stays 1 and only the protected field is added.
  const Case cases[] = {{"1", 0, 1, true}, {"0", 4, 5, true}, {"-2", 7, 8, true}, {"2", 1, 1, false}};
  for (const auto& c : cases) {
    writeText(file(), oldBusFile(c.version, c.storedTrackId));
    // Made anew in each round and before the load, so the counts below cover this one migration.
    test::LogCapture log;
    BusStore store{test::storePool()};
    runSync(store.load());
    EXPECT_EQ(readText(file()), migratedBusFile(c.migratedTrackId)) << c.version;
    // Both step messages name the version found in the file. A version 1 file therefore logs v1 to
    // v2 and then v1 to v3, not v2 to v3.
    EXPECT_EQ(log.find("info", std::string("Migrating buses v") + c.version + " \u2192 v2 (trackId 1-based)").size(),
              c.trackIdsShift ? 1u : 0u);
    EXPECT_EQ(log.find("info", std::string("Migrating buses v") + c.version + " \u2192 v3 (protected field)").size(), 1u);
    EXPECT_EQ(log.find("info", "Bus migration complete: 1 buses migrated to v3").size(), 1u);
    EXPECT_EQ(log.find("info", "Loaded 1 buses from ").size(), 1u);
  }
}

TEST_F(BusStoreTest, AMigratedMonitorIsPromotedAndMadeListenable) {
  writeText(file(), oldBusFile("1", 0));
  BusStore store{test::storePool()};
  runSync(store.load());
  // The migration wrote protected as false, so this call has to find the bus by its name and
  // promote it.
  runSync(store.ensureProtectedMonitorExists());
  runSync(store.ensureMonitorIsListenable());
  const auto monitor = store.get(kBusId);
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->isProtected);
  // The hwOut consumer from the file stays first and does not count as listenable; the browser
  // stream is appended after it.
  ASSERT_EQ(monitor->consumers.size(), 2u);
  EXPECT_EQ(monitor->consumers[1].name, "Browser");
  EXPECT_EQ(monitor->consumers[1].config, ConsumerConfig(WebSocketPcmConfig{""}));
  EXPECT_EQ(BusStore(test::storePool()).get(kBusId), std::nullopt);  // nothing read before load
}

TEST_F(BusStoreTest, ANewerVersionIsReadUnchangedAndNotRewritten) {
  const std::string text = oldBusFile("4", 9);
  writeText(file(), text);
  BusStore store{test::storePool()};
  runSync(store.load());
  // The text still has lowercase ids and the slot key, both of which encoding would change, so
  // equal text means that no save took place.
  EXPECT_EQ(readText(file()), text);
  EXPECT_EQ(store.all().at(0).sources.at(0).trackId, 9);
}

// 65535 plus one does not fit a 16-bit track id, and wrapping round to 0 would silently point the
// source at another track. The load fails instead, the list stays empty, and the original text
// survives in the copy set aside.
TEST_F(BusStoreTest, AVersionOneTrackIdWithoutSuccessorFailsTheLoadAndIsKeptAside) {
  const std::string text = oldBusFile("1", 65535);
  writeText(file(), text);
  BusStore store{test::storePool()};
  try {
    runSync(store.load());
    FAIL() << "the load succeeded";
  } catch (const BusStoreError& error) {
    EXPECT_EQ(error.kind(), BusStoreErrorCase::ioError);
    EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to load buses: ")) << error.what();
  }
  EXPECT_TRUE(store.all().empty());
  ASSERT_EQ(test::corruptCopies(file()).size(), 1u);
  EXPECT_EQ(readText(test::corruptCopies(file())[0]), text);
}

// The two guarantees choose differently. The first is met by a protected bus of whatever name, so
// Main is enough and nothing is promoted or created. The second prefers the bus named Monitor over
// the protected one, so the stream goes to Monitor and Main gets none.
TEST_F(BusStoreTest, TheMonitorGuaranteesFollowTheNameBeforeTheFlag) {
  auto other = plainBus("Main", true);
  auto monitor = plainBus("Monitor");
  auto store = storeWith({other, monitor});
  test::LogCapture log;
  runSync(store->ensureProtectedMonitorExists());
  EXPECT_FALSE(store->get(monitor.id)->isProtected);  // some bus is protected already
  EXPECT_EQ(store->all().size(), 2u);
  runSync(store->ensureMonitorIsListenable());
  EXPECT_EQ(store->get(monitor.id)->consumers.size(), 1u);
  EXPECT_TRUE(store->get(other.id)->consumers.empty());
}

// List order decides: the first match is promoted and the search ends there, which leaves one
// protected bus and one log line.
TEST_F(BusStoreTest, OnlyTheFirstOfTwoMonitorBusesIsPromoted) {
  auto first = plainBus("Monitor");
  auto second = plainBus("Monitor");  // possible only in an edited file
  auto store = storeWith({first, second});
  test::LogCapture log;
  runSync(store->ensureProtectedMonitorExists());
  EXPECT_TRUE(store->get(first.id)->isProtected);
  EXPECT_FALSE(store->get(second.id)->isProtected);
  EXPECT_EQ(log.find("info", "Promoted existing Monitor bus to protected").size(), 1u);
}

// The check asks whether a websocketPcm consumer is present, not whether it is enabled, so a
// stream that was switched off does not get a second one beside it.
TEST_F(BusStoreTest, ADisabledBrowserStreamIsEnough) {
  auto monitor = plainBus("Monitor", true);
  monitor.consumers.push_back(consumerOf(ConsumerType::websocketPcm, false));
  auto store = storeWith({monitor});
  const std::string before = readText(file());
  runSync(store->ensureMonitorIsListenable());
  EXPECT_EQ(store->get(monitor.id)->consumers.size(), 1u);
  EXPECT_EQ(readText(file()), before);
}

TEST_F(BusStoreTest, SessionBusesStayInMemoryButNeverReachTheFile) {
  auto store = storeWith({});
  auto session = plainBus("Session");
  // Having a sessionId is what makes this a session bus: it is listed and its name is taken, but
  // saving leaves it out.
  session.sessionId = UUID::random();
  runSync(store->add(session));
  EXPECT_EQ(store->all().size(), 1u);
  EXPECT_EQ(readText(file()), "{\n  \"buses\": [],\n  \"version\": 3\n}\n");
  EXPECT_THROW(runSync(store->add(plainBus("Session"))), BusStoreError);  // names are shared
  // A reload does what the start does: the monitor bus is made again, and
  // the live session's bus stays.
  runSync(store->reload());
  // The file held no buses, so the reload makes a protected monitor with its stream and places it
  // first; the session bus, known only to memory, follows the buses of the file.
  ASSERT_EQ(store->all().size(), 2u);
  EXPECT_TRUE(store->all()[0].isProtected);
  ASSERT_EQ(store->all()[0].consumers.size(), 1u);
  EXPECT_EQ(store->all()[0].consumers[0].type, ConsumerType::websocketPcm);
  EXPECT_EQ(store->all()[1], session);
  // Making the monitor caused another save while the session bus was in the list, so this checks
  // the filter on that write too.
  EXPECT_EQ(readText(file()).find("Session"), std::string::npos);
}

TEST_F(BusStoreTest, AFailedReloadChangesNothing) {
  auto io = std::make_shared<test::FailingFileIO>();
  writeText(file(), encodeBusesFile({3, {plainBus("Main", true)}}).pretty());
  BusStore store(test::storePool(), std::nullopt, io);
  runSync(store.load());
  auto session = plainBus("Session");
  session.sessionId = UUID::random();
  runSync(store.add(session));
  // Includes the session bus, which exists nowhere but in memory and could not be read back if a
  // failed reload dropped it.
  const auto before = store.all();
  // The file lost its protected bus; making the monitor again cannot be saved.
  const std::string edited = encodeBusesFile({3, {plainBus("Other")}}).pretty();
  writeText(file(), edited);
  // Reading still works from here on, and only replacing the file fails. The reload thus gets as
  // far as saving the new monitor, and must not have exchanged the live list by then.
  io->failReplace = true;
  EXPECT_THROW(runSync(store.reload()), BusStoreError);
  EXPECT_EQ(store.all(), before);
  EXPECT_EQ(readText(file()), edited);
  // A file that does not decode is set aside and leaves the list as it was.
  writeText(file(), "{");
  EXPECT_THROW(runSync(store.reload()), BusStoreError);
  EXPECT_EQ(store.all(), before);
}

TEST_F(BusStoreTest, RefusedChecksChangeNothing) {
  auto bus = plainBus("Main");
  bus.sources.push_back({kSourceId, 3, 0.0f, 0.0f, false, false, true, SendPosition::postFader});
  auto store = storeWith({bus, plainBus("Other")});
  const auto before = store->all();
  const std::string fileBefore = readText(file());
  struct Case {
    // Held as a function, not as an awaitable, so each operation starts only when its turn in the
    // loop comes.
    std::function<boost::asio::awaitable<void>()> operation;
    BusStoreErrorCase expected;
  };
  // Each row breaks one rule. Track 3 is refused under a fresh source id because the check goes by
  // track, while the next row uses the free track 4, so that the unknown bus is the reason for the
  // refusal.
  const Case cases[] = {
      {[&] { return store->add(plainBus("Main")); }, BusStoreErrorCase::duplicateName},
      {[&] { auto renamed = bus; renamed.name = "Other"; return store->update(renamed); }, BusStoreErrorCase::duplicateName},
      {[&] { return store->update(plainBus("Nowhere")); }, BusStoreErrorCase::notFound},
      {[&] { return store->remove(kOtherId); }, BusStoreErrorCase::notFound},
      {[&] { return store->addSource({UUID::random(), 3}, bus.id); }, BusStoreErrorCase::trackAlreadyInBus},
      {[&] { return store->addSource({UUID::random(), 4}, kOtherId); }, BusStoreErrorCase::notFound},
      {[&] { return store->updateSource({kOtherId, 4}, bus.id); }, BusStoreErrorCase::sourceNotFound},
      {[&] { return store->removeSource(kOtherId, bus.id); }, BusStoreErrorCase::sourceNotFound},
      {[&] { return store->addConsumer(consumerOf(ConsumerType::hwOut), kOtherId); }, BusStoreErrorCase::notFound},
      {[&] { return store->removeConsumer(kOtherId, bus.id); }, BusStoreErrorCase::consumerNotFound},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    try {
      runSync(cases[i].operation());
      ADD_FAILURE() << "case " << i << " succeeded";
    } catch (const BusStoreError& error) {
      EXPECT_EQ(error.kind(), cases[i].expected) << "case " << i << ": " << error.what();
    }
    // Compared after each case, so a leftover change is reported under the case that made it.
    EXPECT_EQ(store->all(), before) << "case " << i;
    EXPECT_EQ(readText(file()), fileBefore) << "case " << i;
  }
}

TEST_F(BusStoreTest, EditsAreSavedAtOnce) {
  auto bus = plainBus("Main");
  auto store = storeWith({bus, plainBus("Other", true)});
  const BusSource source{kSourceId, 3, -3.0f, 0.25f, false, false, true, SendPosition::preFader};
  runSync(store->addSource(source, bus.id));
  // The source is found by its id, so its other values may all change, even the track, here from 3
  // to 5.
  runSync(store->updateSource({kSourceId, 5, -1.0f, 0.0f, true, false, false, SendPosition::postFader}, bus.id));
  const auto hwOut = consumerOf(ConsumerType::hwOut);
  runSync(store->addConsumer(hwOut, bus.id));
  // Starts from the store's present copy, which already holds the source and consumer added above;
  // the local bus was made before them.
  auto renamed = *store->get(bus.id);
  renamed.name = "Renamed";
  renamed.isProtected = true;
  runSync(store->update(renamed));

  // A second store knows only what is on disk, so its agreement shows that the edits were saved
  // and not just kept in memory.
  BusStore reread{test::storePool()};
  runSync(reread.load());
  EXPECT_EQ(reread.all(), store->all());
  EXPECT_EQ(reread.get(bus.id)->sources.at(0).trackId, 5);
  EXPECT_TRUE(reread.get(bus.id)->isProtected);

  runSync(store->removeConsumer(hwOut.id, bus.id));
  runSync(store->removeSource(kSourceId, bus.id));
  runSync(store->remove(bus.id));
  // Other is still protected, so the reload has no reason to make a monitor bus and the count
  // comes to one.
  runSync(reread.reload());
  EXPECT_EQ(reread.all().size(), 1u);
}

// The name check applies when an update changes the name. Were it run on each update, a bus whose
// name is already duplicated in the file could not be edited at all, not even its gain.
TEST_F(BusStoreTest, UpdateKeepingTheNameIgnoresOtherBusesOfThatName) {
  auto first = plainBus("Main");
  auto store = storeWith({first, plainBus("Main")});  // an edited file
  first.masterGain = -2.0f;
  EXPECT_NO_THROW(runSync(store->update(first)));
  EXPECT_EQ(store->get(first.id)->masterGain, -2.0f);
}

TEST_F(BusStoreTest, ClearingHardwareConsumersWritesOnlyWhenOneIsRemoved) {
  auto bus = plainBus("Main");
  bus.consumers = {consumerOf(ConsumerType::websocketPcm), consumerOf(ConsumerType::hwOut)};
  auto store = storeWith({plainBus("Quiet")});
  const std::string quiet = readText(file());
  test::LogCapture log;
  // Quiet has no hardware consumer, so this call has nothing to remove and must neither touch the
  // file nor log.
  runSync(store->clearAllHwConsumers());
  EXPECT_EQ(readText(file()), quiet);
  EXPECT_TRUE(log.find("info", "Cleared").empty());

  runSync(store->add(bus));
  runSync(store->clearAllHwConsumers());
  // Removal goes by consumer type: the stream stays on the bus and only the hwOut entry goes.
  EXPECT_EQ(store->get(bus.id)->consumers.size(), 1u);
  EXPECT_EQ(store->get(bus.id)->consumers[0].type, ConsumerType::websocketPcm);
  EXPECT_EQ(log.find("info", "Cleared all HW consumers from buses (device change)").size(), 1u);
}

TEST_F(BusStoreTest, AFailedSaveRaisesTheIoErrorAndPutsTheListBack) {
  auto io = std::make_shared<test::FailingFileIO>();
  BusStore store(test::storePool(), std::nullopt, io);
  runSync(store.load());
  // No file exists yet. Making the monitor bus causes the first save, which gives the test a file
  // to compare after the failure.
  runSync(store.ensureProtectedMonitorExists());
  const auto before = store.all();
  const std::string fileBefore = readText(file());
  io->failReplace = true;
  try {
    runSync(store.add(plainBus("Lost")));
    FAIL() << "the add succeeded";
  } catch (const BusStoreError& error) {
    // The message is built in layers: the kind of error, the store's own sentence, then the file
    // operation with its path and the system's text.
    EXPECT_EQ(std::string(error.what()),
              "IO error: Failed to save buses: write " + file().string() + ": No space left on device");
  }
  // The refused bus must not linger in memory, or the next successful save would write it after
  // its caller was told that it failed.
  EXPECT_EQ(store.all(), before);
  EXPECT_EQ(readText(file()), fileBefore);
}

}  // namespace
}  // namespace zx4
