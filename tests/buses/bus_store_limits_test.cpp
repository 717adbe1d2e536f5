// Edits the render core could not carry, or that would strip the monitor bus
// of its protection, are refused by the store before anything is written.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "buses/bus_test_support.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using namespace BusTests;
using test::runSync;

// The constructor leaves the store with Main holding tracks 3 and 5 and one consumer, Full holding
// as many consumers as allowed, and the protected Monitor. The local main carries none of those
// sends: it serves for its id and as a template, and is no mirror of the stored bus.
class BusStoreLimits : public testing::Test {
 protected:
  BusStoreLimits() : store(test::storePool(), home.stateFile("buses.json")) {
    runSync(store.load());
    runSync(store.add(main));
    runSync(store.add(full));
    runSync(store.add(monitor));
    for (const BusSource& source : {three, five}) runSync(store.addSource(source, main.id));
    runSync(store.addConsumer(consumer, main.id));
    for (std::size_t i = 0; i < BusLimits::maxConsumers; ++i) runSync(store.addConsumer(hwOutConsumer(), full.id));
  }

  test::TemporaryHome home;
  // The constructor's initialiser replaces this default, so the store under test has its file in
  // home.
  BusStore store{test::storePool()};
  Bus main = plainBus("Main");
  Bus full = plainBus("Full");
  Bus monitor = plainBus("Monitor", true);
  BusSource three = sendOf(3);
  BusSource five = sendOf(5);
  Consumer consumer = hwOutConsumer();
};

TEST_F(BusStoreLimits, RefusedEditsChangeNeitherMemoryNorFile) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float infinity = std::numeric_limits<float>::infinity();
  // Both helpers take the send by value, so three itself keeps track 3 for the cases that follow.
  auto withTrack = [](BusSource source, std::uint16_t trackId) {
    source.trackId = trackId;
    return source;
  };
  auto withLevels = [](BusSource source, float gain, float pan) {
    source.gain = gain;
    source.pan = pan;
    return source;
  };
  struct Case {
    const char* name;
    // A function and not a ready awaitable, so each edit is created and run inside the loop, after
    // the rows before it have been checked.
    std::function<boost::asio::awaitable<void>()> edit;
    BusStoreErrorCase expected;
  };
  // Each row breaks a single rule, so the expected error is unambiguous: the NaN gain, for
  // example, comes on track 9, which is in range and free in Main. Track 5 is taken by the other
  // send, and the 17th consumer goes one beyond those the constructor gave to Full.
  const Case cases[] = {
      {"track 0", [&] { return store.addSource(sendOf(0), main.id); }, BusStoreErrorCase::trackOutOfRange},
      {"track 257", [&] { return store.addSource(sendOf(257), main.id); }, BusStoreErrorCase::trackOutOfRange},
      {"track sent twice", [&] { return store.addSource(sendOf(3), main.id); }, BusStoreErrorCase::trackAlreadyInBus},
      {"moved onto a sent track", [&] { return store.updateSource(withTrack(three, 5), main.id); },
       BusStoreErrorCase::trackAlreadyInBus},
      {"moved out of range", [&] { return store.updateSource(withTrack(three, 300), main.id); },
       BusStoreErrorCase::trackOutOfRange},
      {"NaN gain", [&] { return store.addSource(withLevels(sendOf(9), nan, 0), main.id); }, BusStoreErrorCase::notFinite},
      {"infinite pan", [&] { return store.updateSource(withLevels(three, 0, infinity), main.id); },
       BusStoreErrorCase::notFinite},
      {"infinite master", [&] { auto bus = main; bus.masterGain = -infinity; return store.update(bus); },
       BusStoreErrorCase::notFinite},
      {"consumer id twice", [&] { return store.addConsumer(consumer, main.id); }, BusStoreErrorCase::duplicateConsumer},
      {"17th consumer", [&] { return store.addConsumer(hwOutConsumer(), full.id); }, BusStoreErrorCase::tooManyConsumers},
      {"unprotect", [&] { auto bus = monitor; bus.isProtected = false; return store.update(bus); },
       BusStoreErrorCase::unprotectProtectedBus},
  };
  const auto before = store.all();
  const auto file = test::readText(store.storagePath());
  for (const auto& [name, edit, expected] : cases) {
    try {
      runSync(edit());
      ADD_FAILURE() << name << " was accepted";
    } catch (const BusStoreError& error) {
      EXPECT_EQ(error.kind(), expected) << name << ": " << error.what();
    }
    // Compared after each row, so a leaked change is first reported under the row that made it;
    // the file is compared once at the end.
    EXPECT_EQ(store.all(), before) << name;
  }
  EXPECT_EQ(test::readText(store.storagePath()), file);
}

TEST_F(BusStoreLimits, TheSentencesNameWhatWasRefused) {
  // Parsed from lower case, the id appears in upper case in the sentence below.
  const UUID id = *UUID::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc");
  EXPECT_STREQ(BusStoreError::trackOutOfRange(0).what(), "Track id must be between 1 and 256: 0");
  EXPECT_STREQ(BusStoreError::duplicateConsumer(id, "Main").what(),
               "Consumer CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC already exists in bus Main");
  EXPECT_STREQ(BusStoreError::tooManyConsumers("Main", 16).what(), "Bus Main already has 16 consumers");
  EXPECT_STREQ(BusStoreError::notFinite("pan").what(), "Value of pan must be a finite number");
  EXPECT_STREQ(BusStoreError::unprotectProtectedBus("Monitor").what(), "Cannot unprotect protected bus: Monitor");
}

TEST_F(BusStoreLimits, WhatStaysWithinTheLimitsIsTaken) {
  // 256 is the highest track accepted, one below the refused 257. Track 7, used next, is free in
  // Main, so that move passes too.
  runSync(store.addSource(sendOf(256), main.id));
  BusSource moved = three;
  moved.trackId = 7;
  moved.gain = -90.0f;
  runSync(store.updateSource(moved, main.id));
  auto bus = monitor;
  bus.masterGain = -12.0f;
  runSync(store.update(bus));
  EXPECT_EQ(store.get(monitor.id)->masterGain, -12.0f);
  // The updated send keeps its place: three was added first and is still at index 0.
  EXPECT_EQ(store.getSources(main.id)->at(0), moved);
}

// Track 0 would be refused in a new send, as the table above shows, but loading takes it as it is.
// An update that leaves the track alone must then pass, or the gain of such a send could not be
// changed any more.
TEST(BusStoreStoredSends, ASendFromAnOlderFileKeepsItsTrackWhileOnlyItsLevelsChange) {
  test::TemporaryHome home;
  test::writeText(home.stateFile("buses.json"), R"({"version": 3, "buses": [
    {"id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "name": "Main", "channelCount": 2, "masterGain": 0,
     "masterMute": false, "consumers": [],
     "sources": [{"id": "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "trackId": 0, "gain": 0, "pan": 0,
                  "mute": false, "solo": false, "enabled": true, "position": "postFader"}]}]})");
  BusStore store(test::storePool(), home.stateFile("buses.json"));
  runSync(store.load());
  const UUID busId = store.all().at(0).id;
  BusSource send = store.getSources(busId)->at(0);
  send.gain = -6.0f;
  runSync(store.updateSource(send, busId));
  EXPECT_EQ(store.getSources(busId)->at(0), send);
}

}  // namespace
}  // namespace zx4
