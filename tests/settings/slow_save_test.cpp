// A save the disk holds up: the control strand goes on serving meanwhile,
// the caller hears back only once the file is in place, and the changes of
// one store reach the disk one at a time, in the order they were asked.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "buses/bus_store.hpp"
#include "common/runtime/runtime.hpp"
#include "settings/audio_config_store.hpp"
#include "settings/global_settings_store.hpp"
#include "settings/held_file_io.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/settings_store.hpp"
#include "settings/store_test_support.hpp"
#include "settings/track_view_store.hpp"

namespace zx4 {
namespace {

using test::HeldFileIO;
using test::readText;

// A bound on every wait for another thread, far above anything a working
// program needs: reaching it fails the test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(20);

// One store on the held file operations: build and load it, and one change
// that saves a record holding `marker`.
struct StoreCase {
  const char* fileName;
  std::function<asio::awaitable<void>()> load;
  std::function<asio::awaitable<void>(std::string marker)> change;
};

class SlowSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime.startControlThread(); }
  void TearDown() override { io->open(); }

  std::vector<StoreCase> cases() {
    return {
        {"views.json", [&] { return views.load(); },
         [&](std::string marker) -> asio::awaitable<void> {
           TrackViewFilter filter;
           co_await views.add(std::move(marker), std::move(filter));
         }},
        {"buses.json", [&] { return buses.load(); }, [&](std::string marker) { return buses.add(namedBus(marker)); }},
        {"hw-labels.json", [&] { return labels.load(); },
         [&](std::string marker) {
           return labels.add({UUID::random(), std::move(marker), HWType::input, nextIndex++, 1, {}, {}, {}});
         }},
        {"settings.json", [&]() -> asio::awaitable<void> { co_await tracks.loadTracks(); },
         [&](std::string marker) {
           PersistedTrack track;
           track.location = std::move(marker);
           return tracks.saveTracks({track});
         }},
        {"audio-config.json", [&]() -> asio::awaitable<void> { co_await audio.load(); },
         [&](std::string marker) {
           AudioConfig config;
           config.inputDeviceUID = std::move(marker);
           return audio.save(config);
         }},
        {"global-settings.json", [&]() -> asio::awaitable<void> { co_await global.load(); },
         [&](std::string marker) {
           GlobalSettings settings;
           settings.recording.fileNamePattern = std::move(marker);
           return global.save(settings);
         }},
    };
  }

  static Bus namedBus(const std::string& name) {
    Bus bus;
    bus.id = UUID::random();
    bus.name = name;
    return bus;
  }

  std::thread::id strandThread() {
    auto thread = std::make_shared<std::promise<std::thread::id>>();
    auto found = thread->get_future();
    asio::post(runtime.control(), [thread] { thread->set_value(std::this_thread::get_id()); });
    EXPECT_EQ(found.wait_for(kPatience), std::future_status::ready) << "the strand did not answer";
    return found.get();
  }

  void runOnStrand(asio::awaitable<void> task) {
    asio::co_spawn(runtime.control(), std::move(task), asio::use_future).get();
  }

  // Whether a task posted to the control strand now runs before the bound.
  bool strandAnswers() {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    asio::post(runtime.control(), [ran] { ran->set_value(); });
    return done.wait_for(kPatience) == std::future_status::ready;
  }

  // Starts `change` on the strand; the future gives the number of finished
  // replacements at the moment the caller got its answer, or the error's
  // sentence.
  std::future<std::string> start(std::function<asio::awaitable<void>()> change) {
    auto task = [this, change = std::move(change)]() -> asio::awaitable<std::string> {
      try {
        co_await change();
      } catch (const std::exception& error) {
        co_return error.what();
      }
      co_return "answered after " + std::to_string(io->finished()) + " saves";
    };
    return asio::co_spawn(runtime.control(), std::move(task), asio::use_future);
  }

  test::TemporaryHome home;
  std::shared_ptr<HeldFileIO> io = std::make_shared<HeldFileIO>();
  Runtime runtime;
  TrackViewStore views{runtime.blocking(), std::nullopt, io};
  BusStore buses{runtime.blocking(), std::nullopt, io};
  HWLabelStore labels{runtime.blocking(), std::nullopt, io};
  SettingsStore tracks{runtime.blocking(), std::nullopt, io};
  AudioConfigStore audio{runtime.blocking(), std::nullopt, io};
  GlobalSettingsStore global{runtime.blocking(), std::nullopt, io};
  std::uint16_t nextIndex = 0;
};

TEST_F(SlowSaveTest, TheStrandServesOthersWhileASaveWaitsForTheDisk) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.fileName);
    runOnStrand(c.load());
    const int finishedBefore = io->finished();
    io->hold();
    const int door = io->arrived();
    auto answer = start([&] { return c.change("Saved"); });
    ASSERT_TRUE(io->awaitArrivals(door + 1));

    EXPECT_TRUE(strandAnswers()) << "the strand waited for the disk";
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "answered before the save";

    io->open();
    EXPECT_EQ(answer.get(), "answered after " + std::to_string(finishedBefore + 1) + " saves");
    EXPECT_TRUE(std::filesystem::exists(home.stateFile(c.fileName)));
  }
}

// Loads and saves, with the file missing and then present: every file
// operation, down to a look at whether the file exists, runs off the strand.
TEST_F(SlowSaveTest, NoStoreTouchesTheDiskFromTheStrand) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.fileName);
    runOnStrand(c.load());
    runOnStrand(c.change("Saved"));
    runOnStrand(c.load());
  }
  EXPECT_EQ(io->operationsOn(strandThread()), std::vector<std::string>{});
}

// The second save asked waits for the first and is the one the file keeps.
TEST_F(SlowSaveTest, TwoSavesAskedBackToBackReachTheDiskInThatOrder) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.fileName);
    runOnStrand(c.load());
    io->hold();
    const int door = io->arrived();
    auto first = start([&] { return c.change("First"); });
    ASSERT_TRUE(io->awaitArrivals(door + 1));
    auto second = start([&] { return c.change("Second"); });
    EXPECT_TRUE(strandAnswers()) << "the strand waited for the disk";
    EXPECT_EQ(io->arrived(), door + 1) << "the second save reached the disk during the first";

    io->open();
    EXPECT_EQ(first.get().rfind("answered after ", 0), 0u);
    EXPECT_EQ(second.get().rfind("answered after ", 0), 0u);
    const auto written = io->written();
    ASSERT_EQ(written.size(), static_cast<std::size_t>(door + 2));
    EXPECT_NE(written[door].find("First"), std::string::npos) << written[door];
    EXPECT_NE(written[door + 1].find("Second"), std::string::npos) << written[door + 1];
    EXPECT_EQ(readText(home.stateFile(c.fileName)), written.back());
  }
}

// The second change waits for the first one's save; when that save fails,
// the first change is forgotten in memory and on disk, and the second one,
// made on the list as it was, is kept in both.
TEST_F(SlowSaveTest, ChangesOfOneStoreReachTheDiskInTurnAndAFailedOneIsForgotten) {
  runOnStrand(buses.load());
  io->hold();
  const int door = io->arrived();
  auto first = start([&] { return buses.add(namedBus("First")); });
  ASSERT_TRUE(io->awaitArrivals(door + 1));
  auto second = start([&] { return buses.add(namedBus("Second")); });
  EXPECT_TRUE(strandAnswers()) << "the strand waited for the disk";
  EXPECT_EQ(io->arrived(), door + 1) << "the second save reached the disk during the first";

  io->open(door);
  EXPECT_EQ(first.get(), "IO error: Failed to save buses: write " + home.stateFile("buses.json").string() +
                             ": No space left on device");
  EXPECT_EQ(second.get().rfind("answered after ", 0), 0u);

  std::vector<std::string> names;
  for (const auto& bus : buses.all()) names.push_back(bus.name);
  EXPECT_EQ(names, std::vector<std::string>{"Second"});
  const std::string file = readText(home.stateFile("buses.json"));
  EXPECT_EQ(file.find("First"), std::string::npos) << file;
  EXPECT_NE(file.find("Second"), std::string::npos) << file;
}

}  // namespace
}  // namespace zx4
