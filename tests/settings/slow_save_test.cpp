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
// that saves.
struct StoreCase {
  const char* fileName;
  std::function<asio::awaitable<void>()> load;
  std::function<asio::awaitable<void>()> change;
};

class SlowSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime.startControlThread(); }
  void TearDown() override { io->open(); }

  std::vector<StoreCase> cases() {
    return {
        {"views.json", [&] { return views.load(); },
         [&]() -> asio::awaitable<void> {
           std::string name = "Saved";
           TrackViewFilter filter;
           co_await views.add(std::move(name), std::move(filter));
         }},
        {"buses.json", [&] { return buses.load(); }, [&] { return buses.add(namedBus("Saved")); }},
        {"hw-labels.json", [&] { return labels.load(); },
         [&] { return labels.add({Uuid::random(), "Saved", HWType::input, 0, 1, {}, {}, {}}); }},
        {"settings.json", [&]() -> asio::awaitable<void> { co_await tracks.loadTracks(); },
         [&] { return tracks.saveTracks({PersistedTrack{}}); }},
        {"audio-config.json", [&]() -> asio::awaitable<void> { co_await audio.load(); },
         [&] { return audio.save(AudioConfig{}); }},
        {"global-settings.json", [&]() -> asio::awaitable<void> { co_await global.load(); },
         [&] { return global.save(GlobalSettings{}); }},
    };
  }

  static Bus namedBus(const std::string& name) {
    Bus bus;
    bus.id = Uuid::random();
    bus.name = name;
    return bus;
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
};

TEST_F(SlowSaveTest, TheStrandServesOthersWhileASaveWaitsForTheDisk) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.fileName);
    runOnStrand(c.load());
    const int finishedBefore = io->finished();
    io->hold();
    const int door = io->arrived();
    auto answer = start(c.change);
    ASSERT_TRUE(io->awaitArrivals(door + 1));

    EXPECT_TRUE(strandAnswers()) << "the strand waited for the disk";
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "answered before the save";

    io->open();
    EXPECT_EQ(answer.get(), "answered after " + std::to_string(finishedBefore + 1) + " saves");
    EXPECT_TRUE(std::filesystem::exists(home.stateFile(c.fileName)));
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
